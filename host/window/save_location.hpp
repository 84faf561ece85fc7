#pragma once
// Where a received file goes when the user saves it: a place the user picks (the desktop's
// "Save as…" dialog) or, for tests, a fixed folder. Also the writing itself, which never
// leaves a half-written file under the chosen name.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltra::host {

class SaveLocationChooser {
public:
    virtual ~SaveLocationChooser() = default;
    // Main thread. `chosen` runs once on the main thread: the path, or nothing when the
    // user cancelled. `suggestedName` is already clean (cleanSaveName).
    virtual void choose(const std::string& suggestedName,
                        std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
};

// Picks `folder`/name without asking; a taken name gets " (2)", " (3)"… before its extension.
class FolderSaveLocation : public SaveLocationChooser {
public:
    explicit FolderSaveLocation(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void choose(const std::string& suggestedName,
                std::function<void(std::optional<std::filesystem::path>)> chosen) override;

private:
    std::filesystem::path folder_;
};

// A name from a peer made safe to offer as a file name: the last path component only, no
// control or bidirectional-override characters, no leading dots, at most 200 bytes of whole
// UTF-8 characters; "file" when nothing is left.
std::string cleanSaveName(std::string_view name);

// Where the Save dialog opens: the user's Downloads folder when it names an existing folder (it may
// be unset, or set to one that was never made), else the home folder.
std::filesystem::path saveDialogStartFolder(const std::optional<std::filesystem::path>& downloads,
                                            const std::filesystem::path& home);

// Writes through a temporary file in the same folder and renames it over `path`.
// Throws veltra::Error with a readable text.
void writeFileAtomically(const std::filesystem::path& path, std::span<const unsigned char> bytes);

}  // namespace veltra::host
