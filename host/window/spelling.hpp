#pragma once
// Spelling in the page's text fields: WebKit's spell checker (enchant, with the system's hunspell
// dictionaries), in the languages of the user's locale plus English and Russian where their
// dictionaries are installed. "veltra.spelling" false turns it off; unset is on. The suggestions
// appear in the text fields' right-click menu.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltra::host {

inline constexpr const char* SPELLING_SETTING_KEY = "veltra.spelling";

bool spellingWanted(const nlohmann::json& setting);

// The dictionaries (names such as "en_US") with both their .dic and .aff in `folders`, sorted.
std::vector<std::string> installedDictionaries(const std::vector<std::filesystem::path>& folders);
// Where Debian's hunspell dictionaries live.
std::vector<std::filesystem::path> systemDictionaryFolders();

// The languages to check, in order: the locale's (names as g_get_language_names gives them,
// "ru_RU.UTF-8", "ru", "C"…), then English and Russian; each only with its dictionary, once.
std::vector<std::string> spellingLanguages(const std::vector<std::string>& localeNames,
                                           const std::vector<std::string>& dictionaries);

// Applies to WebKit's default web context (every view of the program). Logs what it chose.
void applySpelling(bool enabled);

}  // namespace veltra::host
