// Reading the tags of a mixed library of 2,000 files: our reader (TAdvancedTag::loadfromfile
// without binary objects, as each worker of the identification run reads) against TagLib's own
// reading of the same files in the same process (FileRef without audio properties, then title,
// artist, album and the property map). Warm cache, one thread. Goal: ours no slower than 1.2x
// TagLib, per format and over the whole library; the ratios are printed after the runs.
//
// The files are made once by FFmpeg's encoders (a second of audio each) and tagged by mutagen as
// a tagger leaves them (texts, MusicBrainz identifiers, covers in MP3, FLAC and MP4), and kept in
// $VEROCANTINE_TAG_BENCH_FILES, else the build directory's bench/tag-read-files; delete that
// directory to make them anew. Needs ffmpeg (with libmp3lame, flac, libvorbis, libopus, aac,
// wmav2) and Debian's python3 with mutagen.

#include "tag_advanced_unit.h"

#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct TFormat {
    const char* name;
    const char* extension;
    const char* codec; // FFmpeg's encoder
    const char* kind;  // for the tagging script
    int count;
};
// 2,000 files, more of the common formats.
const TFormat kFormats[] = {
    {"MP3 v2.3", "mp3", "libmp3lame", "id3v2.3", 400},
    {"MP3 v2.4", "mp3", "libmp3lame", "id3v2.4", 400},
    {"FLAC", "flac", "flac", "flac", 300},
    {"Ogg Vorbis", "ogg", "libvorbis", "ogg", 250},
    {"Opus", "opus", "libopus", "ogg", 200},
    {"M4A", "m4a", "aac", "mp4", 300},
    {"WMA", "wma", "wmav2", "asf", 150},
};

// Copies the source COUNT times as PREFIX-NNNN.EXT and tags each copy. Arguments: kind, source,
// cover, prefix, extension, count.
constexpr const char* kTagScript = R"(
import shutil, sys
kind, source, cover, prefix, extension, count = sys.argv[1:7]
picture = open(cover, 'rb').read()
for index in range(int(count)):
    path = '%s-%04d.%s' % (prefix, index, extension)
    shutil.copyfile(source, path)
    title, artist = 'Titel Nummer %d' % index, 'Künstlerin %d' % (index % 37)
    album, track, year = 'Album %d' % (index // 12), index % 12 + 1, str(1960 + index % 60)
    trackid = '%08x-1111-4222-8333-%012x' % (index, index)
    if kind.startswith('id3'):
        from mutagen.id3 import (ID3, APIC, TALB, TCON, TDRC, TIT2, TPE1, TPE2, TRCK, TSSE,
                                 TXXX, UFID)
        tags = ID3()
        for frame in (TIT2(encoding=3, text=title), TPE1(encoding=3, text=artist),
                      TPE2(encoding=3, text=artist), TALB(encoding=3, text=album),
                      TRCK(encoding=3, text='%d/12' % track), TDRC(encoding=3, text=year),
                      TCON(encoding=3, text='Rock'), TSSE(encoding=3, text='LAME 3.100'),
                      TXXX(encoding=3, desc='MusicBrainz Album Id', text=trackid),
                      UFID(owner='http://musicbrainz.org', data=trackid.encode()),
                      APIC(encoding=3, mime='image/jpeg', type=3, desc='', data=picture)):
            tags.add(frame)
        if kind == 'id3v2.3':
            tags.update_to_v23()
        tags.save(path, v2_version=3 if kind == 'id3v2.3' else 4)
    elif kind == 'mp4':
        from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
        audio = MP4(path)
        if audio.tags is None:
            audio.add_tags()
        audio.tags.update({'\xa9nam': [title], '\xa9ART': [artist], 'aART': [artist],
                           '\xa9alb': [album], 'trkn': [(track, 12)], '\xa9day': [year],
                           '\xa9gen': ['Rock'],
                           '----:com.apple.iTunes:MusicBrainz Track Id': [MP4FreeForm(trackid.encode())],
                           'covr': [MP4Cover(picture, imageformat=MP4Cover.FORMAT_JPEG)]})
        audio.save()
    elif kind == 'asf':
        from mutagen.asf import ASF
        audio = ASF(path)
        if audio.tags is None:
            audio.add_tags()
        audio.tags.update({'Title': [title], 'Author': [artist], 'WM/AlbumArtist': [artist],
                      'WM/AlbumTitle': [album], 'WM/TrackNumber': [str(track)],
                      'WM/Year': [year], 'WM/Genre': ['Rock'], 'MusicBrainz/Track Id': [trackid]})
        audio.save()
    else:
        import mutagen
        from mutagen.flac import Picture
        audio = mutagen.File(path)
        if audio.tags is None:
            audio.add_tags()
        audio.tags.update({'TITLE': title, 'ARTIST': artist, 'ALBUMARTIST': artist,
                           'ALBUM': album, 'TRACKNUMBER': str(track), 'TRACKTOTAL': '12',
                           'DATE': year, 'GENRE': 'Rock', 'MUSICBRAINZ_TRACKID': trackid})
        if kind == 'flac':
            front = Picture()
            front.type, front.mime, front.data = 3, 'image/jpeg', picture
            audio.add_picture(front)
        audio.save()
)";

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The files of each format, made on the first call.
class TLibrary {
public:
    TLibrary() {
        const char* chosen = std::getenv("VEROCANTINE_TAG_BENCH_FILES");
        directory = chosen != nullptr && *chosen != '\0' ? fs::path(chosen)
                                                         : fs::path(VEROCANTINE_TAG_BENCH_FILES);
        const fs::path complete = directory / "complete";
        if (!fs::exists(complete) && !Make())
            return;
        for (const TFormat& format : kFormats) {
            std::vector<std::string>& files = byFormat[format.name];
            for (int index = 0; index < format.count; ++index) {
                char name[32];
                std::snprintf(name, sizeof name, "-%04d.", index);
                files.push_back((directory / (Prefix(format) + name + format.extension)).string());
            }
        }
        // The whole library in the order of its names, formats mixed as on a disk.
        for (const auto& [name, files] : byFormat)
            all.insert(all.end(), files.begin(), files.end());
        std::sort(all.begin(), all.end());
    }

    std::map<std::string, std::vector<std::string>> byFormat;
    std::vector<std::string> all;
    std::string error;

private:
    static std::string Prefix(const TFormat& format) {
        std::string prefix = format.name;
        std::replace(prefix.begin(), prefix.end(), ' ', '_');
        return prefix;
    }

    bool Make() {
        fs::remove_all(directory);
        fs::create_directories(directory);
        const fs::path source = directory / "source";
        fs::create_directories(source);
        const std::string cover = (source / "cover.jpg").string();
        if (!Run("ffmpeg -v error -f lavfi -i testsrc=size=500x500 -frames:v 1 -q:v 3 " +
                 Quote(cover) + " </dev/null")) {
            error = "ffmpeg could not make the cover";
            return false;
        }
        for (const TFormat& format : kFormats) {
            const std::string encoded =
                (source / (Prefix(format) + "." + format.extension)).string();
            if (!Run("ffmpeg -v error -f lavfi -i "
                     "'aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)|0.3*sin(2*PI*330*t):s="
                     "44100:d=1' "
                     "-c:a " +
                     std::string(format.codec) + " " + Quote(encoded) + " </dev/null") ||
                !Run(std::string("/usr/bin/python3 -c ") + Quote(kTagScript) + " " + format.kind +
                     " " + Quote(encoded) + " " + Quote(cover) + " " +
                     Quote((directory / Prefix(format)).string()) + " " + format.extension + " " +
                     std::to_string(format.count))) {
                error = std::string("could not make the ") + format.name + " files";
                return false;
            }
        }
        fs::remove_all(source);
        std::ofstream(directory / "complete") << "made\n";
        return true;
    }

    fs::path directory;
};

const TLibrary& Library() {
    static const TLibrary library;
    return library;
}

// Our reader: the extended tag without pictures and other binary objects.
std::size_t ReadOurs(const std::vector<std::string>& files) {
    TAdvancedTag advanced;
    std::size_t titles = 0;
    for (const std::string& file : files) {
        if (advanced.loadfromfile(file, false) && !advanced.Title().empty() &&
            !advanced.Artist().empty() && !advanced.Album().empty())
            ++titles;
        benchmark::DoNotOptimize(advanced.Year());
    }
    return titles;
}

// TagLib's reader, as a program would call it for the same values.
std::size_t ReadTagLib(const std::vector<std::string>& files) {
    std::size_t titles = 0;
    for (const std::string& file : files) {
        const TagLib::FileRef ref(file.c_str(), false);
        if (ref.isNull() || ref.tag() == nullptr)
            continue;
        const TagLib::Tag* tag = ref.tag();
        if (!tag->title().isEmpty() && !tag->artist().isEmpty() && !tag->album().isEmpty())
            ++titles;
        const TagLib::PropertyMap properties = ref.file()->properties();
        benchmark::DoNotOptimize(properties.size());
    }
    return titles;
}

// One iteration reads every file of the set; "titles" counts the files whose title, artist and
// album the reader found (all of them, unless the reader misses the format).
template <std::size_t (*Read)(const std::vector<std::string>&)>
void ReadAll(benchmark::State& state, const std::string& set) {
    const TLibrary& library = Library();
    if (!library.error.empty()) {
        state.SkipWithError(library.error.c_str());
        return;
    }
    const std::vector<std::string>& files = set.empty() ? library.all : library.byFormat.at(set);
    std::size_t titles = Read(files); // warms the cache
    for (auto _ : state)
        titles = Read(files);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["titles"] = static_cast<double>(titles);
}

// Prints the runs as usual, then our time against TagLib's for each set: wall-clock time and the
// processor time of the reading thread (steadier on a busy machine).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that the figures can be written into a file.
    TRatioReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = {
                    run.real_accumulated_time / static_cast<double>(run.iterations),
                    run.cpu_accumulated_time / static_cast<double>(run.iterations)};
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-11s %9s %9s %7s   %10s %10s %7s\n", "files", "ours ms", "TagLib ms",
                    "ratio", "ours cpu", "TagLib cpu", "ratio");
        std::vector<std::string> sets;
        for (const TFormat& format : kFormats)
            sets.push_back(format.name);
        sets.push_back("all");
        for (const std::string& set : sets) {
            const TTimes ours = Find("ours/" + set);
            const TTimes taglib = Find("taglib/" + set);
            if (ours.real > 0 && taglib.real > 0 && taglib.cpu > 0)
                std::printf("%-11s %9.2f %9.2f %7.2f   %10.2f %10.2f %7.2f\n", set.c_str(),
                            ours.real * 1e3, taglib.real * 1e3, ours.real / taglib.real,
                            ours.cpu * 1e3, taglib.cpu * 1e3, ours.cpu / taglib.cpu);
        }
        std::fflush(stdout);
    }

private:
    struct TTimes {
        double real = 0; // seconds per iteration
        double cpu = 0;
    };
    TTimes Find(const std::string& prefix) const {
        for (const auto& [name, time] : times)
            if (name.starts_with(prefix + "/"))
                return time;
        return {};
    }
    std::map<std::string, TTimes> times;
};

} // namespace

int main(int argc, char** argv) {
    for (const TFormat& format : kFormats) {
        benchmark::RegisterBenchmark((std::string("ours/") + format.name).c_str(),
                                     ReadAll<ReadOurs>, std::string(format.name))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("taglib/") + format.name).c_str(),
                                     ReadAll<ReadTagLib>, std::string(format.name))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ours/all", ReadAll<ReadOurs>, std::string())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("taglib/all", ReadAll<ReadTagLib>, std::string())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
