// Which dictionaries the spell checker uses: the locale's, then English and Russian, each only where
// installed; and which dictionaries count as installed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/window/spelling.hpp"

namespace veltra::host {
namespace {

using Names = std::vector<std::string>;

// Checks how the spell checker's languages are chosen from locale names, in order of preference,
// and the installed dictionaries. A locale without an exact dictionary falls back to one of the
// same language: de_AT finds nothing, de then matches de_DE, and en_GB and ru_RU follow as the
// English and Russian choices. A language already picked through the locale is not added twice.
// The other tests cover how dictionary files are found and how the on/off setting is read.
TEST(SpellingLanguages, LocaleFirstThenEnglishAndRussianWhereInstalled) {
    struct Case {
        const char* what;
        Names locale;
        Names dictionaries;
        Names expected;
    };
    const Names both{"en_US", "ru_RU"};
    for (const Case& c : std::vector<Case>{
             {"a Russian locale", {"ru_RU.UTF-8", "ru_RU", "ru.UTF-8", "ru", "C"}, both, {"ru_RU", "en_US"}},
             {"an English locale", {"en_US.UTF-8", "en_US", "en", "C"}, both, {"en_US", "ru_RU"}},
             {"C only", {"C"}, both, {"en_US", "ru_RU"}},
             {"a German locale with its dictionary",
              {"de_AT.UTF-8@euro", "de_AT", "de", "C"},
              {"de_DE", "en_GB", "ru_RU"},
              {"de_DE", "en_GB", "ru_RU"}},
             {"a region without its own dictionary falls to the language's",
              {"ru_UA.UTF-8", "ru_UA", "ru", "C"},
              both,
              {"ru_RU", "en_US"}},
             {"nothing installed", {"en_US.UTF-8", "en_US", "en", "C"}, {}, {}},
             {"only Russian installed", {"en_US.UTF-8", "en_US", "en"}, {"ru_RU"}, {"ru_RU"}},
             {"English of another region", {"C"}, {"en_AU", "en_GB"}, {"en_AU"}},
             {"a locale without a dictionary", {"fr_FR.UTF-8", "fr_FR", "fr"}, both, {"en_US", "ru_RU"}},
         }) {
        EXPECT_EQ(spellingLanguages(c.locale, c.dictionaries), c.expected) << c.what;
    }
}

TEST(SpellingLanguages, AnInstalledDictionaryHasBothItsFiles) {
    const auto folder = std::filesystem::temp_directory_path() / ("veltra-dicts-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // de_DE has only its .dic file and README.txt is no dictionary, so neither may appear in the
    // result.
    for (const char* file : {"en_US.dic", "en_US.aff", "ru_RU.dic", "ru_RU.aff", "de_DE.dic", "README.txt"})
        std::ofstream(folder / file) << "x";
    // The same folder is passed twice with a missing one between: names must not repeat, and a
    // missing folder is passed over without an error.
    EXPECT_EQ(installedDictionaries({folder, folder / "missing", folder}), (Names{"en_US", "ru_RU"}));
    std::filesystem::remove_all(folder);
}

TEST(SpellingSetting, OnUnlessTurnedOff) {
    EXPECT_TRUE(spellingWanted(nullptr));
    EXPECT_TRUE(spellingWanted(true));
    // Of the values tried here, only the boolean false turns spelling off; a string does not, even
    // one that reads "off".
    EXPECT_TRUE(spellingWanted("off"));
    EXPECT_FALSE(spellingWanted(false));
}

}  // namespace
}  // namespace veltra::host
