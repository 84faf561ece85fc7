"""The files an installation of the program consists of, relative to its prefix."""

# The sizes desktop shells, menus and software centres look for.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def expected_files(app_id):
    files = {
        "bin/veltra",
        f"share/applications/{app_id}.desktop",
        f"share/metainfo/{app_id}.metainfo.xml",
        f"share/icons/hicolor/scalable/apps/{app_id}.svg",
    }
    files.update(f"share/icons/hicolor/{size}x{size}/apps/{app_id}.png" for size in ICON_SIZES)
    return files
