// "Start with the session": the autostart entry read back the way desktops read it (GLib's key file
// and Exec parsing), written and removed in a scratch folder, and a file of the user's own left alone.

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/app/autostart.hpp"

namespace veltra::host {
namespace {

namespace fs = std::filesystem;

// The argument vector a desktop runs from the entry's Exec line.
std::vector<std::string> execOf(const std::string& entry) {
    // GLib takes off the two layers of the entry in order: the key file's escapes first, then the
    // shell-style quoting. A failure at any step leaves the vector empty, which matches none of
    // the expected argument lists.
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> arguments;
    if (g_key_file_load_from_data(file, entry.c_str(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            // Then field codes, as the launcher expands them: the entry has none but "%%".
            for (gchar** a = argv; *a; ++a) {
                std::string argument = *a;
                // The search resumes after the percent sign that stays, so it is not paired again
                // with the next one: "%%%%" becomes "%%", not "%".
                for (std::size_t at = argument.find("%%"); at != std::string::npos;
                     at = argument.find("%%", at + 1))
                    argument.erase(at, 1);
                arguments.push_back(argument);
            }
            // The arguments were copied into std::string, so the vector outlives the array freed
            // here.
            g_strfreev(argv);
        }
        // g_free accepts null, so an entry without an Exec key needs no branch of its own.
        g_free(exec);
    }
    g_key_file_free(file);
    return arguments;
}

std::string read(const fs::path& file) {
    // A file that cannot be opened reads as an empty string, because the iterator of a failed
    // stream equals the end at once.
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AutostartEntry, TheProgramsPathSurvivesQuotingWhateverItHolds) {
    // The paths strain different layers: spaces and quotes the splitting into arguments, dollar
    // signs and backquotes the shell's reading, backslashes the key file's escapes, and percent
    // signs the field codes.
    for (const std::string path :
         {"/usr/bin/veltra", "/home/a b/My Apps/veltra", "/opt/$HOME/`id`/x", "/opt/back\\slash/\"quoted\"/v",
          "/opt/100%/%u/veltra", "/opt/it's/veltra"}) {
        const auto entry = autostartEntry(path, "Veltra");
        ASSERT_TRUE(entry) << path;
        EXPECT_EQ(execOf(*entry), (std::vector<std::string>{path, "--start-hidden"})) << *entry;
    }
    // A key file value ends at the line break, so such a path cannot be written as it is. For this
    // path, for the other control characters and for an empty one there must be no entry at all.
    for (const std::string& path :
         std::vector<std::string>{"/opt/line\nbreak", "/opt/tab\there", "/opt/\x7f", ""})
        EXPECT_FALSE(autostartEntry(path, "Veltra")) << path;
}

TEST(AutostartEntry, WrittenRemovedAndAUsersOwnFileLeftAlone) {
    // The process id keeps test runs at the same time apart. The inner "autostart" folder is not
    // created here, so applyAutostart has to make it.
    const fs::path folder =
        fs::temp_directory_path() / ("veltra-autostart-" + std::to_string(getpid())) / "autostart";
    fs::remove_all(folder.parent_path());
    const fs::path file = folder / "org.example.Veltra.desktop";

    // nullopt means success; a failure returns its reason as text.
    EXPECT_EQ(applyAutostart(folder, "org.example.Veltra", "Veltra", "/usr/bin/veltra", false), std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "off writes nothing";
    EXPECT_EQ(applyAutostart(folder, "org.example.Veltra", "Veltra", "/usr/bin/veltra", true), std::nullopt);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(execOf(read(file)), (std::vector<std::string>{"/usr/bin/veltra", "--start-hidden"}));
    // The mask keeps the nine read, write and execute bits, and the expected sum is 0400 + 0200 +
    // 0040 + 0004 = 0644.
    EXPECT_EQ(
        fs::status(file).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Moved program: the entry follows.
    EXPECT_EQ(applyAutostart(folder, "org.example.Veltra", "Veltra", "/opt/veltra/veltra", true),
              std::nullopt);
    EXPECT_EQ(execOf(read(file)).front(), "/opt/veltra/veltra");
    EXPECT_EQ(applyAutostart(folder, "org.example.Veltra", "Veltra", "/usr/bin/veltra", false), std::nullopt);
    EXPECT_FALSE(fs::exists(file));

    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the next call looks at it.
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/veltra --my-own\n";
    // With a foreign file in place, switching off succeeds and touches nothing, while switching on
    // below must give a reason.
    EXPECT_EQ(applyAutostart(folder, "org.example.Veltra", "Veltra", "/usr/bin/veltra", false), std::nullopt);
    EXPECT_TRUE(fs::exists(file)) << "removed the user's own file";
    const auto refused = applyAutostart(folder, "org.example.Veltra", "Veltra", "/usr/bin/veltra", true);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("is not the program's own"), std::string::npos) << *refused;
    EXPECT_NE(read(file).find("--my-own"), std::string::npos);

    EXPECT_TRUE(applyAutostart({}, "org.example.Veltra", "Veltra", "/usr/bin/veltra", true));
    fs::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace veltra::host
