/*
 * Derives the texts the tag editor shows and proposes from file paths, tag values and raw tag
 * items. Everything is free functions over QString. QString values are passed to the std::string
 * helpers it uses (UpperCaseDE, MediaFormatOf, TNamingPattern) through toStdString and
 * fromStdString. The genre list is a single static built on first use. FileNameSafe and
 * IsPortableFileName share one set of forbidden characters, so a text passed through FileNameSafe
 * never fails the character test of IsPortableFileName.
 */
#include "tageditor_text_unit.h"

#include "mediaformat_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"
#include "verocantine_glob_unit.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {
// Upper-cases through UpperCaseDE by way of std::string, so the German casing rules of that helper
// apply here too.
QString UpperDE(const QString& text) {
    return QString::fromStdString(UpperCaseDE(text.toStdString()));
}

// Spaces and control characters at both ends go.
QString TrimControls(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    // Every code unit up to 32 counts as trimmable, space included, so tabs, CR and LF at the ends
    // go as well. An all-control text ends with first == last and gives an empty string.
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}
} // namespace

const QStringList& TagEditorGenres() {
    // Built once on the first call and handed out by reference, so every caller shares one list.
    // The empty first entry gives a drop-down a choice of no genre.
    static const QStringList genres = {"",
                                       "A Cappella",
                                       "Acid",
                                       "Acid Jazz",
                                       "Acid Punk",
                                       "Acoustic",
                                       "Alt. Rock",
                                       "Alternative",
                                       "Ambient",
                                       "Anime",
                                       "Avantgarde",
                                       "Ballad",
                                       "Bass",
                                       "Beat",
                                       "Bebob",
                                       "Big Band",
                                       "Black Metal",
                                       "Bluegrass",
                                       "Blues",
                                       "Booty Bass",
                                       "BritPop",
                                       "Cabaret",
                                       "Celtic",
                                       "Chamber Music",
                                       "Chanson",
                                       "Chorus",
                                       "Christian Gangsta",
                                       "Christian Rap",
                                       "Christian Rock",
                                       "Classic Rock",
                                       "Classical",
                                       "Club",
                                       "Club-House",
                                       "Comedy",
                                       "Contemporary Christian",
                                       "Country",
                                       "Crossover",
                                       "Cult",
                                       "Dance",
                                       "Dance Hall",
                                       "Darkwave",
                                       "Death Metal",
                                       "Disco",
                                       "Dream",
                                       "Drum & Base",
                                       "Drum Solo",
                                       "Duet",
                                       "Easy Listening",
                                       "Electronic",
                                       "Ethnic",
                                       "Eurodance",
                                       "Euro-House",
                                       "Euro-Techno",
                                       "Fast-Fusion",
                                       "Folk",
                                       "Folk/Rock",
                                       "Folklore",
                                       "Freestyle",
                                       "Funk",
                                       "Fusion",
                                       "Game",
                                       "Gangsta Rap",
                                       "Goa",
                                       "Gospel",
                                       "Gothic",
                                       "Gothic Rock",
                                       "Grunge",
                                       "Hard Rock",
                                       "Hardcore",
                                       "Heavy Metal",
                                       "Hip-Hop",
                                       "House",
                                       "Humour",
                                       "Indie",
                                       "Industrial",
                                       "Instrumental",
                                       "Instrumental Pop",
                                       "Instrumental Rock",
                                       "Jazz",
                                       "Jazz+Funk",
                                       "JPop",
                                       "Jungle",
                                       "Latin",
                                       "Lo-Fi",
                                       "Meditative",
                                       "Merengue",
                                       "Metal",
                                       "Musical",
                                       "National Folk",
                                       "Native American",
                                       "Negerpunk",
                                       "New Age",
                                       "New Wave",
                                       "Noise",
                                       "Oldies",
                                       "Opera",
                                       "Other",
                                       "Polka",
                                       "Polsk Punk",
                                       "Pop",
                                       "Pop/Funk",
                                       "Pop-Folk",
                                       "Porn Groove",
                                       "Power Ballad",
                                       "Pranks",
                                       "Primus",
                                       "Progressive Rock",
                                       "Psychedelic",
                                       "Psychedelic Rock",
                                       "Punk",
                                       "Punk Rock",
                                       "R&B",
                                       "Rap",
                                       "Rave",
                                       "Reggae",
                                       "Retro",
                                       "Revival",
                                       "Rhythmic Soul",
                                       "Rock",
                                       "Rock & Roll",
                                       "Salsa",
                                       "Samba",
                                       "Satire",
                                       "Showtunes",
                                       "Ska",
                                       "Slow Jam",
                                       "Slow Rock",
                                       "Sonata",
                                       "Soul",
                                       "Sound Clip",
                                       "Soundtrack",
                                       "Southern Rock",
                                       "Space",
                                       "Speech",
                                       "Swing",
                                       "Symphonic Rock",
                                       "Symphony",
                                       "Synthpop",
                                       "Tango",
                                       "Techno",
                                       "Techno-Industrial",
                                       "Terror",
                                       "Thrash Metal",
                                       "Top 40",
                                       "Trailer",
                                       "Trance",
                                       "Tribal",
                                       "Trip-Hop",
                                       "Vocal"};
    return genres;
}

QString PlayingTimeText(double seconds) {
    // nearbyint rounds halves to the even number in the default rounding mode
    const long long whole = std::llround(std::nearbyint(seconds < 0 ? 0.0 : seconds));
    // Minutes are not wrapped into hours, and each field is only padded to two digits, never cut:
    // 6000 seconds gives "100:00".
    return QString("%1:%2").arg(whole / 60, 2, 10, QChar('0')).arg(whole % 60, 2, 10, QChar('0'));
}

QString CleanForDisplay(const QString& text, bool keepLineBreaks) {
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 32 || (keepLineBreaks && (c == '\r' || c == '\n')))
            kept += c;
    return TrimControls(kept);
}

QString FileTypeText(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf('.');
    // The extension is taken from the file name only, so a dot in a folder name is never used.
    // "song.final.mp3" gives ".MP3", and a name without a dot gives an empty text before the
    // format suffixes.
    QString text = dot < 0 ? QString() : UpperDE(name.mid(dot).trimmed());
    const std::string file = path.toStdString();
    // The format is looked up from the whole path, not from the extension text built above. A
    // format can set several of the three flags, and then each suffix is appended in turn.
    const RMediaFormat& format = MediaFormatOf(file);
    if (format.audio)
        text += " (Audio)";
    if (format.video)
        text += " (Video)";
    if (format.image)
        text += " (Image)";
    return text;
}

QString FileSizeText(std::int64_t bytes) {
    // Divides by 1048576 (1024 × 1024) and rounds to two places: 1572864 bytes gives "1.50" and
    // then "1,50 MB" when DecimalSeparator returns a comma.
    QString number = QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2);
    number.replace('.', QChar(DecimalSeparator()));
    return number + " MB";
}

QString AlbumFromFolder(const QString& path) {
    // The folder is the directory that holds the file. For "/Music/Abba - Gold/CD1/01.mp3" the
    // folder name "CD1" starts with "CD", so its parent's name "Abba - Gold" is returned. Both
    // names are trimmed. The test is case-insensitive because the name is upper-cased first.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    QString component = folder.fileName().trimmed();
    const QString head = UpperDE(component.leftJustified(4, ' '));
    if (head.startsWith("CD") || head.startsWith("DISK") || head.startsWith("DISC"))
        return QFileInfo(folder.absolutePath()).fileName().trimmed();
    return component;
}

namespace {
// Shared by FileNameSafe and IsPortableFileName; a character added here is replaced by the one and
// refused by the other.
const QString kUnsafeNameCharacters = "\"*/:<>?\\|";
}

QString FileNameSafe(const QString& text) {
    QString safe = text;
    for (QChar& c : safe)
        if (kUnsafeNameCharacters.contains(c))
            c = ' ';
    // Only one dot at each end is replaced: "Live." becomes "Live " and then "Live" after
    // trimming.
    if (safe.startsWith('.'))
        safe[0] = ' ';
    if (safe.endsWith('.'))
        safe[safe.size() - 1] = ' ';
    return safe.trimmed();
}

std::optional<TPathFields> TagFieldsFromPath(const TNamingPattern& pattern, const QString& path) {
    // Separators are turned into "/" first, so a Windows path is matched the same way as a Unix
    // one. A path that does not fit gives nullopt rather than an empty list.
    const auto read = pattern.FieldsOf(QDir::fromNativeSeparators(path).toStdString());
    if (!read)
        return std::nullopt;
    TPathFields fields;
    // Gives one entry per field of the pattern, in pattern order, even when the field was not
    // read. If the read result names a field twice, the last text wins because the inner loop does
    // not stop.
    for (const TNamingField field : pattern.Fields()) {
        QString value;
        for (const auto& [known, text] : *read)
            if (known == field)
                value = QString::fromStdString(text).trimmed();
        fields.emplace_back(field, value);
    }
    // The default pattern is recognised by its text alone, so a user pattern with exactly that
    // text gets the same two extra rules.
    if (pattern.Text() == kTagEditorFromNamePatternDefault) {
        QString* artist = nullptr;
        QString* title = nullptr;
        for (auto& [field, value] : fields)
            (field == TNamingField::Artist ? artist : title) = &value;
        // For a title read as "Waterloo - Live", the remaining "-" is removed, giving "Waterloo
        // Live" with two spaces inside. If the title is then empty, the swap moves the artist's
        // text into the title and leaves the artist empty.
        title->remove('-');
        *title = title->trimmed();
        if (title->isEmpty())
            std::swap(*title, *artist);
    }
    return fields;
}

QString NameByPattern(const TNamingPattern& pattern, RNamingValues values) {
    // Each text is trimmed, stripped of control characters and made file-name safe before the
    // pattern sees it. The copy taken by value is changed, never the caller's values.
    for (std::string* text : {&values.artist, &values.albumArtist, &values.album, &values.title,
                              &values.genre, &values.fileName})
        *text = FileNameSafe(CleanForDisplay(QString::fromStdString(*text).trimmed(), false))
                    .toStdString();
    const std::string path = pattern.PathFor(values);
    // When the pattern path holds no "/", rfind gives npos and npos + 1 wraps to 0, so the whole
    // path is the name.
    return QString::fromStdString(path.substr(path.rfind('/') + 1));
}

bool IsPortableFileName(const QString& name) {
    // The separators "/" and "\" are in kUnsafeNameCharacters, so any name that would reach into
    // another folder fails the loop below.
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (QChar c : name)
        if (c.unicode() < 32 || kUnsafeNameCharacters.contains(c))
            return false;
    return true;
}

QString MoreTagLine(const RAdvancedRawTag& item) {
    QString line = QString::fromStdString(item.framename) + " ";
    if (item.frameiscompressedorencryped)
        return line + "compressed/encrypted";
    // Trimmed first, then every character outside printable ASCII is dropped. Accented letters and
    // line breaks therefore vanish from the line.
    for (QChar c : QString::fromStdString(item.framewertString).trimmed())
        if (c.unicode() >= 32 && c.unicode() <= 126)
            line += c;
    return line;
}

QStringList SplitGroups(const QString& text) {
    QStringList groups;
    // "Rock / /Pop " splits into "Rock ", " ", "Pop " and gives ["Rock", "Pop"]. An empty text
    // gives an empty list.
    for (const QString& part : text.split('/')) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            groups << name;
    }
    return groups;
}
