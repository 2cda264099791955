/*
 * Implements the "tags" subcommand, which prints, edits or fills from file paths the extended and
 * ID3v1 tags of files. RunTags parses the arguments into an RTagEdits, an optional naming pattern
 * and switches, and then takes one of three paths. Without changes, it calls ShowFile for each
 * file. With --from-path, TagsFromPath builds each file's edits from its path. Otherwise
 * EditTagsOfFiles applies the edits and reports back through a callback. Every path that writes
 * first opens one change-journal action and a fingerprint store, reuses one TAdvancedTag and one
 * TSimpleTag for all files, and checks for an interrupt request between files.
 */
#include "afpidentify_unit.h"
#include "cli_support.h"
#include "mediaformat_unit.h"
#include "naming_pattern_unit.h"
#include "tag_advanced_unit.h"
#include "tag_edit_unit.h"
#include "tag_fields_unit.h"
#include "tag_simple_unit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {
// The help text of the command, given to its TCliCommand in CliTagsCommand; CliUsageError prints
// it after each usage error.
const char* const kTagsUsage =
    R"(usage: verocantine-cli tags [--json] [--] FILE...
       verocantine-cli tags [--json] FILE... [--set FIELD=VALUE]... [--set-simple FIELD=VALUE]...
                            [--ansi] [--kill] [--kill-simple] [--cover-add TYPE:PICTURE]...
                            [--covers-clear]
       verocantine-cli tags --from-path PATTERN [--dry-run] FILE...

Without changes, prints the tags of each FILE: the extended tag with its fields, the items no
field takes, and the embedded pictures; and, for .mp3, .mp2, .aac and .aiff, the ID3v1 tag. The
extended tag is ID3v2 in .mp3, .mp2 and .aac, the MP4 item list in .mp4 and .m4a, Windows Media
attributes in .wma and .wmv, Vorbis comments in .flac, .ogg and .opus, the RIFF INFO list in .wav
and the text events in .mid (WAV and MIDI are read only). v_rating and v_groups are kept in ID3v2
and Windows Media files, v_synchpos in ID3v2 only, pictures in ID3v2, MP4, FLAC and Ogg; setting
what the file type cannot keep is an error and changes nothing.

With changes, edits each FILE and writes it through a temporary file (the original stays as it
was when writing fails), in this order:
  --kill-simple           empties the ID3v1 tag (it stays, with empty texts)
  --set-simple F=V        sets an ID3v1 field: Track Title Artist Album Year genre comment
  --kill                  removes the extended tag
  --set F=V               sets an extended field: Track Title Artist Album Year genre comment
                          orgartist composer url copyright encoder bpm v_groups v_rating
                          v_synchpos (the last two are numbers)
  --covers-clear          removes all pictures
  --cover-add TYPE:FILE   adds the picture file FILE with picture type TYPE (0-20; 3 = front);
                          FILE is a JPEG, PNG, BMP or GIF picture, whatever its name
  --ansi                  writes the extended tag's texts in Windows-1252 instead of UTF-16
Field names are not case sensitive. The extended tag is loaded with its pictures and binary
frames, so everything not changed is written back.

--from-path PATTERN reads the fields from each FILE's path, with the pattern syntax of
"organise" ("%artist%/%album%/[%track% - ]%title%": the end of the path must fit it, the
extension left out; a number field takes digits, a text field the shortest text that fits), and
sets the extended fields Artist, Album, Title, Track, Year, genre and bpm it read (%ext%,
%filename% and %albumartist% are read past). Each changed field is printed as "FIELD: OLD -> NEW"
below its file; --dry-run prints them and changes nothing. A path that does not fit the pattern
is an error for that file. The files changed by one call are one action of the change journal.

options:
  --json   one JSON object per file and line (after the changes, when there are any):
           {"file", "ok", "error",
            "advanced": {"tagtyp", "tagvers", "tagsize", "present", "fields": {...},
                         "moretags": [{"frametype", "framename", "text", "compressed"}],
                         "covers": [{"type", "mime", "bytes"}]},
            "simple": {"present", "fields": {...}}}    ("simple" only where ID3v1 applies)
  --       end of options, for file names that begin with "-"

exit status: 0 done, 1 a file could not be read or written (the error text is printed),
             2 usage error

examples:
  verocantine-cli tags --from-path '%artist%/%album%/%track% - %title%' --dry-run music/*/*/*.mp3
  verocantine-cli tags --json music/song.mp3
  verocantine-cli tags music/song.mp3 --set Title="Ein Lied" --set v_rating=4 --kill-simple
)";

// The fields --set and --set-simple take, by their names in the field table.
std::vector<std::string> FieldNames(bool simpleOnly) {
    // Keeps the order of kTagFields; with simpleOnly set, only entries that have an id3v1 member
    // are kept, so --set-simple refuses the other fields as unknown.
    std::vector<std::string> names;
    for (const RTagFieldInfo& info : kTagFields)
        if (!simpleOnly || info.id3v1 != nullptr)
            names.emplace_back(info.name);
    return names;
}
// Filled once at static initialisation; ParseFieldChange checks names against these lists.
const std::vector<std::string> kAdvancedFields = FieldNames(false);
const std::vector<std::string> kSimpleFields = FieldNames(true);

// Each byte goes to tolower as unsigned char, so bytes above 127 never reach it as negative
// values.
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Linear, case-insensitive search that returns the table's own spelling, so "TITLE" gives "Title";
// nullopt when no field matches.
std::optional<std::string> CanonicalField(std::string_view name,
                                          const std::vector<std::string>& fields) {
    const std::string wanted = LowerAscii(name);
    for (const std::string& field : fields) {
        if (LowerAscii(field) == wanted)
            return field;
    }
    return std::nullopt;
}

// The whole text must be a number: from_chars stops at the first non-digit, so "3a" fails on the
// end check, and an empty text, a "+" sign or a value outside int64 fails on the error. "03" gives
// 3; a leading "-" is accepted and then judged against lowest.
std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t lowest,
                                         std::int64_t highest) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
        value > highest)
        return std::nullopt;
    return value;
}

// FIELD=VALUE of a --set or --set-simple; an error text when it is malformed.
std::optional<std::string> ParseFieldChange(const std::string& argument,
                                            const std::vector<std::string>& fields,
                                            RTagFieldChange& change) {
    // Splits at the first '=', so the value may itself contain '=': "comment=a=b" sets comment to
    // "a=b", and "Title=" sets an empty title. The result is the error text, and nullopt means
    // change was filled.
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos)
        return "\"" + argument + "\" is not FIELD=VALUE";
    const std::optional<std::string> field = CanonicalField(argument.substr(0, equals), fields);
    if (!field)
        return "unknown field \"" + argument.substr(0, equals) + "\"";
    change.field = TagFieldNamed(*field)->field;
    change.value = argument.substr(equals + 1);
    // Rating and SynchPos values must fit int32: "v_rating=4" passes, "v_rating=x" is a usage
    // error. The value is still stored as text.
    if ((change.field == TTagField::Rating || change.field == TTagField::SynchPos) &&
        !ParseInteger(change.value, INT32_MIN, INT32_MAX))
        return *field + " needs a number, not \"" + change.value + "\"";
    return std::nullopt;
}

// Splits at the first colon, so the picture path keeps any later colons. The type is checked here
// only for 0 to 255, and an empty path after the colon is an error.
std::optional<std::string> ParseCoverAddition(const std::string& argument, RCoverAddition& cover) {
    const std::size_t colon = argument.find(':');
    if (colon == std::string::npos)
        return "\"" + argument + "\" is not TYPE:PICTURE";
    const std::optional<std::int64_t> type = ParseInteger(argument.substr(0, colon), 0, 255);
    if (!type)
        return "picture type \"" + argument.substr(0, colon) + "\" is not a number from 0 to 255";
    cover.type = static_cast<std::uint8_t>(*type);
    cover.picture = argument.substr(colon + 1);
    if (cover.picture.empty())
        return "no picture file in \"" + argument + "\"";
    return std::nullopt;
}

// Each table entry has either a text member or a number member, read through its member pointer.
// ordered_json keeps the table order, which PrintTags uses as its display order.
nlohmann::ordered_json AdvancedFieldsJson(const RAdvancedTags& tags) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const RTagFieldInfo& info : kTagFields) {
        if (info.text != nullptr)
            json[info.name] = tags.*info.text;
        else
            json[info.name] = tags.*info.number;
    }
    return json;
}

// Only entries with an id3v1 member, all of them texts; PrintTags reads every value with
// get<std::string>.
nlohmann::ordered_json SimpleFieldsJson(const RSimpleTags& tags) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const RTagFieldInfo& info : kTagFields)
        if (info.id3v1 != nullptr)
            json[info.name] = tags.*info.id3v1;
    return json;
}

// For covers, only the type, the MIME text and the size of the picture data are given, never the
// picture itself.
nlohmann::ordered_json AdvancedJson(const TAdvancedTag& tag) {
    nlohmann::ordered_json moretags = nlohmann::ordered_json::array();
    for (const RAdvancedRawTag& item : tag.moretags())
        moretags.push_back({{"frametype", TagTypeName(item.frametype)},
                            {"framename", item.framename},
                            {"text", item.framewertString},
                            {"compressed", item.frameiscompressedorencryped}});
    nlohmann::ordered_json covers = nlohmann::ordered_json::array();
    for (const RCover& cover : tag.Covers())
        covers.push_back({{"type", cover.CoverType},
                          {"mime", cover.CoverMime},
                          {"bytes", cover.CoverStream.size()}});
    return {{"tagtyp", TagTypeName(tag.TagTyp())},
            {"tagvers", tag.TagVers()},
            {"tagsize", tag.TagSize()},
            {"present", tag.TagPresent()},
            {"fields", AdvancedFieldsJson(tag.supportedtags())},
            {"moretags", moretags},
            {"covers", covers}};
}

// Texts need not be UTF-8 (file names); invalid bytes become U+FFFD instead of aborting.
std::string JsonLine(const nlohmann::ordered_json& object) {
    // Indent -1 gives compact output on a single line, so each object is one line; ensure_ascii
    // false leaves UTF-8 unescaped.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Empty values are skipped. The name is left aligned and padded to 12 columns, and setw applies
// only to the name.
void PrintField(const std::string& name, const std::string& value) {
    if (!value.empty())
        std::cout << "    " << std::left << std::setw(12) << name << TerminalText(value) << "\n";
}

// Number fields are printed only when they are not zero. Items no field takes show as "(compressed
// or encrypted)", as their byte count when they have no text, or else as their text.
void PrintTags(const std::string& file, const TAdvancedTag& advanced, const TSimpleTag* simple) {
    std::cout << TerminalText(file) << "\n";
    std::cout << "  extended tag: "
              << (advanced.TagPresent()
                      ? TagTypeText(advanced.TagTyp(), advanced.TagVers(), advanced.TagSize())
                      : std::string("-"))
              << "\n";
    const RAdvancedTags tags = advanced.supportedtags();
    const nlohmann::ordered_json fields = AdvancedFieldsJson(tags);
    for (const auto& [name, value] : fields.items()) {
        if (value.is_string())
            PrintField(name, value.get<std::string>());
        else if (value.get<std::int64_t>() != 0)
            PrintField(name, std::to_string(value.get<std::int64_t>()));
    }
    for (const RAdvancedRawTag& item : advanced.moretags())
        std::cout << "    [" << TerminalText(item.framename) << "] "
                  << (item.frameiscompressedorencryped ? std::string("(compressed or encrypted)")
                      : item.framewertString.empty()
                          ? "(" + std::to_string(item.framewertraw.size()) + " bytes)"
                          : TerminalText(item.framewertString))
                  << "\n";
    for (const RCover& cover : advanced.Covers())
        std::cout << "    picture " << static_cast<int>(cover.CoverType) << " ("
                  << TerminalText(cover.CoverTypeText) << "), "
                  << (cover.CoverMime.empty() ? "?" : TerminalText(cover.CoverMime)) << ", "
                  << cover.CoverStream.size() << " bytes\n";
    if (simple != nullptr) {
        // A present ID3v1 tag is always labelled ID3v1.1.
        std::cout << "  ID3v1 tag: " << (simple->tagPresent() ? "ID3v1.1" : "-") << "\n";
        if (simple->tagPresent()) {
            const nlohmann::ordered_json simpleFields = SimpleFieldsJson(simple->supportedtags());
            for (const auto& [name, value] : simpleFields.items())
                PrintField(name, value.get<std::string>());
        }
    }
}

// Both the file name and the message go through TerminalText, since either may hold text from the
// file.
void ReportError(const std::string& file, const std::string& message) {
    std::cerr << "verocantine-cli tags: " << TerminalText(file) << ": " << TerminalText(message)
              << "\n";
}

// Reports the file's failure; false. A journal found damaged is no file's failure: the caller
// says it once.
bool Failed(const std::string& file, const std::string& error) {
    // Always returns false, so callers write "allOk = Failed(...) && allOk" to record the failure
    // and keep going.
    if (CliJournalDamage().empty())
        ReportError(file, error);
    return false;
}

// Applies the edits to one file; false (with the error reported) at the first failure.
bool EditFile(const std::string& file, const RTagEdits& edits, TAdvancedTag& advanced,
              TSimpleTag& simple) {
    if (const std::optional<std::string> error = EditFileTags(file, edits, advanced, simple))
        return Failed(file, *error);
    return true;
}

// Reads both tags of a file and prints them; false when a tag could not be read.
bool ShowFile(const std::string& file, bool json, TAdvancedTag& advanced, TSimpleTag& simple) {
    const bool advancedOk = advanced.loadfromfile(file, true);
    // ID3v1 is read only for the file types TSimpleTag supports; for the others, simpleOk stays
    // true and "simple" is left out of the JSON.
    const bool simpleApplies = TSimpleTag::tagsupport(file);
    bool simpleOk = true;
    if (simpleApplies)
        simpleOk = simple.loadfromfile(file);
    std::string error = advanced.Error();
    // The ID3v1 error is appended after "; " unless it equals the extended tag's error, so a
    // common cause is said once: "A" and "B" give "A; B", "A" and "A" give "A".
    if (simpleApplies && !simple.error().empty() && simple.error() != error)
        error += (error.empty() ? "" : "; ") + simple.error();
    const bool ok = advancedOk && simpleOk;
    if (!ok)
        ReportError(file, error);
    // JSON prints a line even for a failed file, with ok false and the error. Text output prints
    // nothing more, since the error already went to stderr.
    if (json) {
        nlohmann::ordered_json object = {
            {"file", file}, {"ok", ok}, {"error", error}, {"advanced", AdvancedJson(advanced)}};
        if (simpleApplies)
            object["simple"] = {{"present", simple.tagPresent()},
                                {"fields", SimpleFieldsJson(simple.supportedtags())}};
        std::cout << JsonLine(object) << "\n";
    } else if (ok) {
        PrintTags(file, advanced, simpleApplies ? &simple : nullptr);
    }
    return ok;
}

// Begins the journal's action of kind for the files this call changes; false (said once, not as
// every file's save refused) when the journal cannot be opened.
bool BeginAction(const std::string& kind, std::optional<TJournalActionScope>& action) {
    // A null journal with error set and a thrown EChangeJournalError both lead to the same single
    // message. The scope put into action lasts as long as the caller keeps it, and it covers every
    // save made in the meantime.
    std::string error;
    try {
        TChangeJournal* journal = CliJournal(error);
        if (journal != nullptr) {
            action.emplace(journal, kind);
            return true;
        }
    } catch (const EChangeJournalError& failure) {
        error = failure.what();
    }
    std::cerr << "verocantine-cli tags: " << TerminalText(error) << "; no file was changed\n";
    return false;
}

// tags --from-path: each file's fields as its path gives them, all saves one journal action.
int TagsFromPath(const TNamingPattern& pattern, const std::vector<std::string>& files,
                 bool dryRun) {
    // A file size limit must make the write fail with an error, not end the process in the middle
    // of a temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
    std::optional<TJournalActionScope> action;
    std::shared_ptr<TAFPStore> fingerprints;
    // A dry run writes nothing, so it opens neither a journal action nor the fingerprint store. An
    // error from OpenShared is not reported; the store is then null.
    if (!dryRun) {
        if (!BeginAction("tags --from-path", action))
            return kExitFailed;
        std::string error;
        fingerprints = TAFPStore::OpenShared({}, error);
    }
    TAdvancedTag advanced;
    TSimpleTag simple;
    bool allOk = true;
    for (const std::string& file : files) {
        if (TCliInterruptHandler::StopsHere("tags", "were not changed")) {
            allOk = false;
            break;
        }
        std::error_code pathError;
        // The path is made absolute and normalised so the pattern can fit its trailing directories
        // even for relative arguments such as "song.mp3" or "./a/../b.mp3".
        const auto fields = pattern.FieldsOf(
            std::filesystem::absolute(file, pathError).lexically_normal().string());
        if (!fields) {
            allOk = Failed(file, tr_("der Pfad passt nicht zum Muster")) && allOk;
            continue;
        }
        // Only the extended tag is loaded, because the path fields are set only there.
        if (!advanced.loadfromfile(file, false)) {
            allOk = Failed(file, advanced.Error()) && allOk;
            continue;
        }
        const RAdvancedTags current = advanced.supportedtags();
        RTagEdits edits;
        std::cout << TerminalText(file) << "\n";
        // Naming fields with no tag field, such as %ext% or %filename%, give nullopt and are read
        // past.
        for (const auto& [field, read] : *fields) {
            const std::optional<TTagField> tagField = TagFieldOfNamingField(field);
            if (!tagField)
                continue;
            const std::string name = TagFieldInfo(*tagField).name;
            std::string value = read;
            // Numbers as numbers: "03" of a file name is track 3.
            if (field == TNamingField::Track || field == TNamingField::Year ||
                field == TNamingField::Bpm)
                value = std::to_string(ParseInteger(read, 0, 99999999).value_or(0));
            // Compared with the file's current text, so an unchanged field is neither printed nor
            // edited: track "03" read from the path against a current track of "3" gives no edit.
            const std::string old = AdvancedFieldsJson(current).value(name, std::string());
            if (old == value)
                continue;
            std::cout << "  " << name << ": " << TerminalText(old) << " -> " << TerminalText(value)
                      << "\n";
            edits.advanced.push_back({*tagField, value});
        }
        // A dry run only prints the changes; a file with nothing to change is never saved.
        if (dryRun || edits.advanced.empty())
            continue;
        // Lives across the save, so the stored fingerprint can follow the file; a null store is
        // allowed.
        const TAFPStoreCarry carry(fingerprints.get(), file);
        if (!EditFile(file, edits, advanced, simple)) {
            allOk = false;
            // Only a damaged journal stops the loop, because every further save would be refused
            // too. Other failures were already reported by Failed, and the loop goes on.
            if (const std::string damage = CliJournalDamage(); !damage.empty()) {
                std::cerr << "verocantine-cli tags: " << TerminalText(damage) << "; "
                          << TerminalText(file) << " and the files after it were not changed\n";
                break;
            }
        }
    }
    std::cout << std::flush;
    return allOk ? kExitOk : kExitFailed;
}

// Options and files may be mixed in any order. Repeated --set, --set-simple and --cover-add
// arguments are all kept, in the order given.
int RunTags(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("tags");
    bool json = false;
    bool dryRun = false;
    std::optional<TNamingPattern> fromPath;
    RTagEdits edits;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& arg = args[index];
        // Moves index onto the option's value and returns it, or returns nullptr when the option
        // is the last argument.
        const auto next = [&]() -> const std::string* {
            return index + 1 < args.size() ? &args[++index] : nullptr;
        };
        // A lone "-" is shorter than two characters and is taken as a file name.
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--ansi") {
            edits.ansi = true;
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--from-path") {
            const std::string* value = next();
            if (value == nullptr)
                return CliUsageError(command, "--from-path needs a PATTERN");
            if (fromPath)
                return CliUsageError(command, "--from-path is given twice");
            // TNamingPattern's constructor reports a bad pattern by throwing ENamingPattern, which
            // becomes a usage error.
            try {
                fromPath.emplace(*value);
            } catch (const ENamingPattern& error) {
                return CliUsageError(command, "--from-path: " + std::string(error.what()));
            }
        } else if (arg == "--kill") {
            edits.kill = true;
        } else if (arg == "--kill-simple") {
            edits.killSimple = true;
        } else if (arg == "--covers-clear") {
            edits.coversClear = true;
        } else if (arg == "--set" || arg == "--set-simple") {
            const std::string* value = next();
            if (value == nullptr)
                return CliUsageError(command, arg + " needs FIELD=VALUE");
            RTagFieldChange change;
            const bool simpleField = arg == "--set-simple";
            if (const auto problem =
                    ParseFieldChange(*value, simpleField ? kSimpleFields : kAdvancedFields, change))
                return CliUsageError(command, *problem);
            (simpleField ? edits.simple : edits.advanced).push_back(change);
        } else if (arg == "--cover-add") {
            const std::string* value = next();
            if (value == nullptr)
                return CliUsageError(command, "--cover-add needs TYPE:PICTURE");
            RCoverAddition cover;
            if (const auto problem = ParseCoverAddition(*value, cover))
                return CliUsageError(command, *problem);
            edits.covers.push_back(cover);
        } else {
            return CliUsageError(command, "unknown option \"" + arg + "\"");
        }
    }
    // These checks run only after every argument has parsed, so an unknown option is reported
    // before a missing FILE.
    if (files.empty())
        return CliUsageError(command, "no FILE given");
    if (fromPath && edits.Any())
        return CliUsageError(command, "--from-path goes without other changes");
    if (dryRun && !fromPath)
        return CliUsageError(command, "--dry-run goes with --from-path");
    if (fromPath)
        return TagsFromPath(*fromPath, files, dryRun);

    // A file size limit must end a write with an error the writer cleans up after, not kill the
    // process with its temporary file half written.
    std::signal(SIGXFSZ, SIG_IGN);

    TAdvancedTag advanced;
    TSimpleTag simple;
    // The pictures are checked before any file is touched: one that cannot be read or is no
    // picture ends the run with nothing changed, instead of failing each file after the edits
    // that come before the pictures.
    for (const RCoverAddition& cover : edits.covers) {
        // Each picture is loaded into the shared tag object only as a check: a missing or invalid
        // picture ends the run before any file is touched.
        if (const std::optional<std::string> problem = AddCoverFromFile(advanced, cover)) {
            std::cerr << "verocantine-cli tags: " << *problem << "\n";
            return kExitFailed;
        }
    }
    // Removes the pictures added by the check, so the tag object that ShowFile later reuses starts
    // without them.
    advanced.ClearCovers();
    // The files this call changes are one step in the change journal, undone together.
    std::optional<TJournalActionScope> action;
    // Only changes need a journal action; plain printing opens no journal.
    if (edits.Any() && !BeginAction("tags --set", action))
        return kExitFailed;
    // Our saves keep the audio: the fingerprints kept from run to run follow the files, so that
    // the next run does not decode them again. Without the store the saves are the same.
    std::string storeError;
    // The store is opened only when files are written; without it, saves go ahead the same way.
    const std::shared_ptr<TAFPStore> fingerprints =
        edits.Any() ? TAFPStore::OpenShared({}, storeError) : nullptr;
    bool allOk = true;
    // Without changes, each file is only read and printed, and a failure moves on to the next
    // file.
    if (!edits.Any()) {
        for (const std::string& file : files) {
            if (TCliInterruptHandler::StopsHere("tags", "were not changed")) {
                allOk = false;
                break;
            }
            if (!ShowFile(file, json, advanced, simple))
                allOk = false;
        }
    } else if (TCliInterruptHandler::StopsHere("tags", "were not changed")) {
        allOk = false;
    } else {
        // EditTagsOfFiles calls this after each file with the file's index and its error (empty on
        // success); returning false ends the run with the remaining files untouched.
        const auto afterFile = [&](std::size_t index, const std::string& error) {
            const std::string& file = files[index];
            if (!error.empty()) {
                allOk = false;
                if (const std::string damage = CliJournalDamage(); !damage.empty()) {
                    // The journal's fault, said once: every further save would be refused too.
                    std::cerr << "verocantine-cli tags: " << TerminalText(damage) << "; "
                              << TerminalText(file) << " and the files after it were not changed\n";
                    return false;
                }
                ReportError(file, error);
            } else if (json && !ShowFile(file, json, advanced, simple)) {
                allOk = false;
            }
            // Checked only when files remain, so finishing the last file is never reported as an
            // interruption.
            if (index + 1 < files.size() &&
                TCliInterruptHandler::StopsHere("tags", "were not changed")) {
                allOk = false;
                return false;
            }
            return true;
        };
        EditTagsOfFiles(files, edits, fingerprints.get(), afterFile);
    }
    std::cout << std::flush;
    return allOk ? kExitOk : kExitFailed;
}
} // namespace

// The table entry for "tags": its name, its one-line summary, its usage text and RunTags as the
// function that runs it.
TCliCommand CliTagsCommand() {
    return {"tags", "prints or changes the tags (extended tag and ID3v1) of files", kTagsUsage,
            RunTags};
}
