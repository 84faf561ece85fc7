/*
 * Turns a list of locale names and the dictionaries found on disk into the languages WebKit checks
 * spelling in. applySpelling drives it: it gathers the locale names, scans the system folders for
 * .dic/.aff pairs, lets spellingLanguages match the two, and hands the result to the default web
 * context. With no match, or with spelling turned off, the checker is switched off instead. The
 * matching itself depends only on its arguments; WebKit and the log are touched in applySpelling
 * alone.
 */
#include "host/window/spelling.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <system_error>

#include "common/log.hpp"

namespace veltra::host {

namespace fs = std::filesystem;

namespace {

// "ru_RU.UTF-8@latin" → "ru_RU".
std::string withoutEncoding(const std::string& name) {
    // Cuts at whichever of "." and "@" comes first; with neither, find_first_of gives npos and
    // substr keeps the whole name.
    return name.substr(0, name.find_first_of(".@"));
}

// The dictionary for a language tag: itself, or for a bare language ("ru", "en") its first regional
// one, preferring the language's home region ("ru_RU", "en_US").
std::string dictionaryFor(const std::string& tag, const std::vector<std::string>& dictionaries) {
    if (tag.empty() || tag == "C" || tag == "POSIX") return {};
    if (std::find(dictionaries.begin(), dictionaries.end(), tag) != dictionaries.end()) return tag;
    // A regional tag gets an exact match or nothing: "de_AT" without its own dictionary is not
    // swapped for "de_DE" here. A bare "de" elsewhere in the locale list can still bring that one
    // in.
    if (tag.find('_') != std::string::npos) return {};
    std::string home = tag + "_" + tag;
    // Upper-cases only what follows the underscore: for "ru" the start is 2 + 1 = 3, so "ru_ru"
    // becomes "ru_RU".
    std::transform(home.begin() + static_cast<std::ptrdiff_t>(tag.size()) + 1, home.end(),
                   home.begin() + static_cast<std::ptrdiff_t>(tag.size()) + 1,
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    if (tag == "en") home = "en_US";
    if (std::find(dictionaries.begin(), dictionaries.end(), home) != dictionaries.end()) return home;
    // Reached when the doubled code is no installed region: "uk" tries "uk_UK", then takes "uk_UA"
    // by its prefix. The list's order decides between several regions.
    for (const auto& dictionary : dictionaries)
        if (dictionary.starts_with(tag + "_")) return dictionary;
    return {};
}

}  // namespace

// Only an explicit boolean false turns spelling off; null, a string or a number counts as on.
bool spellingWanted(const nlohmann::json& setting) {
    return !(setting.is_boolean() && !setting.get<bool>());
}

std::vector<fs::path> systemDictionaryFolders() {
    return {"/usr/share/hunspell", "/usr/share/myspell", "/usr/share/myspell/dicts"};
}

std::vector<std::string> installedDictionaries(const std::vector<fs::path>& folders) {
    std::vector<std::string> found;
    for (const auto& folder : folders) {
        std::error_code error;
        // The error_code forms keep a missing or unreadable folder from throwing: its loop ends
        // and the next folder is tried.
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            const fs::path& path = entry->path();
            if (path.extension() != ".dic") continue;
            fs::path affix = path;
            affix.replace_extension(".aff");
            // A .dic without its .aff is skipped. "en_US.dic" beside "en_US.aff" is reported as
            // "en_US".
            if (fs::exists(affix, error)) found.push_back(path.stem().string());
        }
    }
    // std::unique removes only neighbouring duplicates, so the sort must come first. The same
    // dictionary may sit in more than one folder.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<std::string> spellingLanguages(const std::vector<std::string>& localeNames,
                                           const std::vector<std::string>& dictionaries) {
    std::vector<std::string> chosen;
    // "ru_RU.UTF-8", "ru_RU" and "ru" all resolve to "ru_RU"; the search in `chosen` keeps the
    // first and so preserves the locale's order.
    auto add = [&](const std::string& tag) {
        const std::string dictionary = dictionaryFor(tag, dictionaries);
        if (!dictionary.empty() && std::find(chosen.begin(), chosen.end(), dictionary) == chosen.end())
            chosen.push_back(dictionary);
    };
    for (const auto& name : localeNames) add(withoutEncoding(name));
    // A Russian speaker writes English too, and the other way round.
    bool english = false;
    bool russian = false;
    // Any region counts, so a locale that already gave "en_GB" does not get "en_US" added as well.
    for (const auto& language : chosen) {
        english = english || language.starts_with("en");
        russian = russian || language.starts_with("ru");
    }
    if (!english) add("en");
    if (!russian) add("ru");
    return chosen;
}

void applySpelling(bool enabled) {
    WebKitWebContext* context = webkit_web_context_get_default();
    if (!enabled) {
        webkit_web_context_set_spell_checking_enabled(context, FALSE);
        log::info("host", "spelling is off");
        return;
    }
    std::vector<std::string> locale;
    // GLib owns this null-terminated array, so the names are copied and nothing is freed.
    for (const gchar* const* name = g_get_language_names(); *name; ++name) locale.emplace_back(*name);
    const auto languages = spellingLanguages(locale, installedDictionaries(systemDictionaryFolders()));
    if (languages.empty()) {
        webkit_web_context_set_spell_checking_enabled(context, FALSE);
        log::info("host", "spelling is off: no dictionary for the locale, English or Russian is installed");
        return;
    }
    // Holds pointers into the strings of `languages`, which must stay alive and unchanged until
    // WebKit has been given the list. The closing nullptr marks the list's end.
    std::vector<const gchar*> names;
    std::string listed;
    for (const auto& language : languages) {
        names.push_back(language.c_str());
        listed.append(listed.empty() ? "" : ", ").append(language);
    }
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    log::info("host", "spelling in " + listed);
}

}  // namespace veltra::host
