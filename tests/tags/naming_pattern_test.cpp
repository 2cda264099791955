/*
 * Tests TNamingPattern, which builds a file path from a pattern of %field% placeholders, optional
 * [ ] groups and / folders, and reads field values back from a path. Most cases start from the
 * song built by Song(). The tables pin down output names, length cuts, and each error's position
 * and wording, with SCOPED_TRACE naming the failing row.
 */
#include "naming_pattern_unit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// albumArtist stays empty, so the %albumartist% row shows the fallback to the artist.
RNamingValues Song() {
    RNamingValues values;
    values.artist = "Die Wellenreiter";
    values.album = "Küstenlieder";
    values.title = "Morgenlicht";
    values.genre = "Pop";
    values.ext = "mp3";
    values.fileName = "track01";
    values.track = 3;
    values.year = 2019;
    values.bpm = 118;
    return values;
}

// Fields, padding, brackets, folders and the extension, each from one pattern.
TEST(NamingPattern, GivesThePathOfTheValues) {
    // A null path marks a pattern the constructor must reject. %track:2% pads 3 to 03, %bpm:4%
    // pads 118 to 0118, and %% writes one percent sign. The row ending in .%ext% gets no second
    // extension.
    const struct {
        const char* pattern;
        const char* path;
    } cases[] = {
        {"%artist%/%album%/%track:2% %title%", "Die Wellenreiter/Küstenlieder/03 Morgenlicht.mp3"},
        {"%albumartist% - %title%", "Die Wellenreiter - Morgenlicht.mp3"}, // falls back
        {"%year%/%genre%/%bpm:4% %filename%", "2019/Pop/0118 track01.mp3"},
        {"%ext%/%title%.%ext%", "mp3/Morgenlicht.mp3"}, // the name's own extension
        {"%title%[ (%year%)]", "Morgenlicht (2019).mp3"},
        {"%title%[ (%comment%)]", nullptr}, // unknown field: see the error table
        {"100%% %title%", "100% Morgenlicht.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        if (!c.path) {
            EXPECT_THROW(TNamingPattern{c.pattern}, ENamingPattern);
            continue;
        }
        EXPECT_EQ(TNamingPattern(c.pattern).PathFor(Song()), c.path);
    }
}

TEST(NamingPattern, EmptyValuesDropTheirBracketsAndFolders) {
    RNamingValues values = Song();
    // Zero counts as empty. Year 0 drops the whole [ (%year%)] group, and the empty album drops
    // its folder, leaving Various/03 - Morgenlicht.mp3.
    values.year = 0;
    values.album.clear();
    values.albumArtist = "Various";
    EXPECT_EQ(
        TNamingPattern("%albumartist%/%album%/[%track:2% - ]%title%[ (%year%)]").PathFor(values),
        "Various/03 - Morgenlicht.mp3");
    // With neither track nor title the file name is empty, and PathFor gives an empty path rather
    // than the artist folder alone.
    values.track = 0;
    values.title.clear();
    EXPECT_EQ(TNamingPattern("%artist%/[%track:2% ]%title%").PathFor(values), "") << "no name";
}

// Tag values are outside input: whatever they hold, the path stays below the target and every
// name is one a file system takes.
TEST(NamingPattern, UnsafeValuesMakeSafeNames) {
    const std::string bidi = "\u202Eevil\u202C";
    // In the expected names, / and other unusable characters become _, and newline and tab become
    // spaces. Leading and trailing dots and spaces go, bidirectional marks vanish, and broken
    // UTF-8 bytes become _. The 255-byte limit includes .mp3, so 1000 x's keep 255 − 4 = 251.
    const struct {
        std::string title;
        std::string name; // of the file, the extension ".mp3" added
    } cases[] = {
        {"../../x", "_.._x"},
        {std::string("a\0b", 3), "a_b"},
        {"zwei\nZeilen\tund\x01", "zwei Zeilen und_"},
        {"...", ""},
        {"..versteckt. . ", "versteckt"},
        {"AC/DC: <Live>?", "AC_DC_ _Live__"},
        {bidi, "evil"},
        {"kaputt \xC3\x28 \xFF", "kaputt _( _"},
        {std::string(1000, 'x'), std::string(251, 'x')},
        {std::string(400, '\xC3'), std::string(255 - 4, '_')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        RNamingValues values = Song();
        values.title = c.title;
        const std::string path = TNamingPattern("%title%").PathFor(values);
        EXPECT_EQ(path, c.name.empty() ? std::string() : c.name + ".mp3");
        // Whatever the title, the result is a single name within 255 bytes, never a path with
        // folders.
        EXPECT_LE(path.size(), 255u);
        EXPECT_EQ(path.find('/'), std::string::npos);
    }
    // A long name keeps whole characters and its extension; long folders are cut too.
    RNamingValues values = Song();
    // 200 ü are 400 bytes. The folder keeps 127 whole ü (254 bytes, since a 128th would exceed
    // 255). The file keeps 125 ü (250 bytes), since 251 bytes would split a character.
    values.title.clear();
    for (int i = 0; i < 200; ++i)
        values.title += "ü";
    values.album = values.title;
    const std::string path = TNamingPattern("%album%/%title%").PathFor(values);
    const std::size_t slash = path.find('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_EQ(slash, 254u); // 127 whole "ü" of two bytes
    EXPECT_EQ(path.size() - slash - 1, 250u + 4u);
    EXPECT_TRUE(path.ends_with("ü.mp3"));
    // Off: what only Windows refuses stays.
    values = Song();
    values.title = "Frage?";
    // With the option passed as {false}, a character only Windows refuses, such as ?, stays in the
    // name.
    EXPECT_EQ(TNamingPattern("%title%").PathFor(values, {false}), "Frage?.mp3");
}

// A pattern that cannot be used says what and where.
TEST(NamingPattern, RefusesBrokenPatternsNamingThePlace) {
    // Positions count characters from 1, not bytes: the bad "." in Ä/./ is at 3 although Ä takes
    // two bytes. Each message must contain the fragment in says.
    const struct {
        const char* pattern;
        std::size_t position;
        const char* says;
    } cases[] = {
        {"", 1, "leer"},
        {"%artist%/%titel%", 10, "Unbekanntes Feld „titel“"},
        {"%artist%/%title", 10, "nicht mit „%“ geschlossen"},
        {"%artist% [%year%", 10, "nicht geschlossen"},
        {"%artist%] x", 9, "schließt keine Klammer"},
        {"[a [%year%]]", 4, "nicht schachteln"},
        {"%title:2%", 1, "keine Zahl: nur track"},
        {"%track:0%", 1, "keine Zahl von 1 bis 9"},
        {"/%artist%", 1, "beginnt mit „/“"},
        {"%artist%/../%title%", 10, "„..“"},
        {"Ä/./%title%", 3, "„.“"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        try {
            TNamingPattern pattern(c.pattern);
            ADD_FAILURE() << "accepted";
        } catch (const ENamingPattern& error) {
            EXPECT_EQ(error.Position(), c.position);
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

TEST(NamingPattern, ReadsTheValuesBackFromAPath) {
    using TFields = std::vector<std::pair<TNamingField, std::string>>;
    // Matching ignores leading folders and the extension. Once the optional track group has
    // matched, the rest of the name, separators included, is the title. A path that does not fit
    // gives nullopt.
    const TNamingPattern pattern("%artist%/%album%/[%track% - ]%title%");
    EXPECT_EQ(
        pattern.FieldsOf("/home/anna/Musik/Die Wellenreiter/Küstenlieder/03 - Morgen - licht.mp3"),
        (TFields{{TNamingField::Artist, "Die Wellenreiter"},
                 {TNamingField::Album, "Küstenlieder"},
                 {TNamingField::Track, "03"},
                 {TNamingField::Title, "Morgen - licht"}}));
    EXPECT_EQ(pattern.FieldsOf("A/B/Ohne Nummer.flac"),
              (TFields{{TNamingField::Artist, "A"},
                       {TNamingField::Album, "B"},
                       {TNamingField::Title, "Ohne Nummer"}}));
    EXPECT_EQ(pattern.FieldsOf("nur-ein-name.mp3"), std::nullopt);
    EXPECT_EQ(TNamingPattern("%track% %title%").FieldsOf("x/zwei Worte.ogg"), std::nullopt);
}

} // namespace
