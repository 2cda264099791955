// Builds the user manual: Markdown as QTextDocument reads it (CommonMark with GitHub tables) into
// an A4 PDF with a title page, a table of contents and page numbers.
//
//   verocantine-manual-builder --product NAME --version TEXT --title TITLE --contents HEADING
//                              INPUT.md OUTPUT.pdf
//
// Images are resolved relative to the Markdown file. A missing or unreadable source or image is an
// error (exit code 1, a message on stderr) and leaves no output file behind.

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace {

// Renders a Markdown file into a paged A4 PDF with Qt. The text is parsed into a QTextDocument
// laid out on the PDF writer; its images are loaded and scaled, its blocks and tables are
// restyled, and headings are moved to a new page where they would stand alone. The final layout
// gives the level 1 and 2 headings with their pages, and the number of contents pages they fill
// sets every page number. The title page, contents pages and body pages are then painted in that
// order, each but the title with a footer. Output goes through a QSaveFile committed only at the
// end, and failures are thrown as TBuildError and reported by main.
constexpr int kResolution = 300; // dots per inch of the PDF's device
// Lengths in a QTextDocument's formats (image sizes, paddings, margins) are pixels of a 96-dpi
// screen, which the layout scales to its device.
constexpr double kFormatDpi = 96.0;
// Screenshots are drawn as if the screen had 150 dpi: a 1000-pixel main window fills the text
// width, small dialogs stay small. Wider images shrink to the text width.
constexpr double kImageScale = kFormatDpi / 150.0;

// Product and title must be given; version and contents may stay empty.
struct TOptions {
    QString product, version, title, contents, input, output;
};

// Carries the message main prints after the program name.
class TBuildError : public std::runtime_error {
public:
    explicit TBuildError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Skips the program name, takes the argument after each of the four options as its value, and
// collects everything else as file names. A value that starts with -- is still taken as a value,
// and a repeated option keeps its last value. An option without a value, an unknown -- option, a
// count of files other than two, or an empty product or title is an error.
TOptions ParseArguments(const QStringList& arguments) {
    TOptions options;
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString* target = argument == "--product"    ? &options.product
                          : argument == "--version"  ? &options.version
                          : argument == "--title"    ? &options.title
                          : argument == "--contents" ? &options.contents
                                                     : nullptr;
        if (target) {
            if (i + 1 >= arguments.size())
                throw TBuildError(argument + " needs a value");
            *target = arguments[++i];
        } else if (argument.startsWith("--")) {
            throw TBuildError("unknown option " + argument);
        } else {
            files << argument;
        }
    }
    if (files.size() != 2 || options.product.isEmpty() || options.title.isEmpty())
        throw TBuildError("usage: verocantine-manual-builder --product NAME --version TEXT --title "
                          "TITLE --contents HEADING INPUT.md OUTPUT.pdf");
    options.input = files[0];
    options.output = files[1];
    return options;
}

// Fails on a missing path, a directory, an open or read error, bytes that are not valid UTF-8, or
// text that is only whitespace. The message says no such file only when nothing exists at the
// path.
QString ReadMarkdown(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw TBuildError("cannot read " + path + ": " +
                          (QFileInfo::exists(path) ? file.errorString() : "no such file"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw TBuildError("cannot read " + path + ": " + file.errorString());
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw TBuildError(path + " is not UTF-8 text");
    if (text.trimmed().isEmpty())
        throw TBuildError(path + " is empty");
    return text;
}

// Loads every image the document names from the file beside the Markdown source and scales it to
// fit the page body (in device pixels); a missing or unreadable one is an error naming it.
void LoadImages(QTextDocument& document, const QString& source, const QSizeF& body) {
    // Positions and formats are gathered first and applied in a second pass, so the walk over
    // blocks does not run over fragments that changing formats may merge or split.
    struct TImage {
        int position, length;
        QTextImageFormat format;
    };
    std::vector<TImage> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                images.push_back({fragment.position(), fragment.length(),
                                  fragment.charFormat().toImageFormat()});
        }
    for (TImage& image : images) {
        const QString name = image.format.name();
        // Relative names resolve against the base URL Build sets, the source's directory with a
        // trailing slash; a name such as shots/main.png beside a source in /doc becomes
        // /doc/shots/main.png.
        const QUrl url = document.baseUrl().resolved(QUrl(name));
        if (!url.isLocalFile())
            throw TBuildError(source + ": image " + name + " is not a local file");
        const QString path = url.toLocalFile();
        if (!QFileInfo(path).isFile())
            throw TBuildError(source + ": image " + name + " not found (" + QDir::cleanPath(path) +
                              ")");
        const QImage picture(path);
        if (picture.isNull())
            throw TBuildError(source + ": image " + name + " cannot be read (" +
                              QDir::cleanPath(path) + ")");
        // Registered under the name as written and under the resolved URL, so the layout finds the
        // picture under either form.
        document.addResource(QTextDocument::ImageResource, QUrl(name), picture);
        document.addResource(QTextDocument::ImageResource, url, picture);
        // body is in 300-dpi device pixels, so it is scaled by 96/300 and then by 95%. On A4 the
        // body is about 2008 pixels wide, so fit is about 610; a 1000-pixel-wide screenshot then
        // scales by 0.61 instead of 0.64. No picture is ever scaled above 0.64.
        const QSizeF fit = body * (kFormatDpi / kResolution) * 0.95;
        const double scale =
            std::min({kImageScale, fit.width() / picture.width(), fit.height() / picture.height()});
        image.format.setWidth(picture.width() * scale);
        image.format.setHeight(picture.height() * scale);
        // Selecting exactly the image fragment replaces its format, now carrying a width and
        // height, without touching the text around it.
        QTextCursor cursor(&document);
        cursor.setPosition(image.position);
        cursor.setPosition(image.position + image.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(image.format);
    }
}

// The look of a printed manual: every chapter on a new page, room between paragraphs and before
// headings, code blocks that wrap on a grey ground, tables with thin rules and a grey header.
void Style(QTextDocument& document) {
    // Only level 1 headings after the first get a page break before them.
    bool firstChapter = true;
    bool afterCode = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        const int level = format.headingLevel();
        // The code flag is read before the format changes below, so the next block still sees this
        // one as code.
        const bool code = format.nonBreakableLines();
        // a code block's ground covers its margins: the room below it is the next block's
        if (afterCode && !code)
            format.setTopMargin(std::max(format.topMargin(), 8.0));
        afterCode = code;
        if (level == 1 && !firstChapter)
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        if (level == 1)
            firstChapter = false;
        if (level > 0) {
            format.setTopMargin(level == 1 ? 0 : 14);
            format.setBottomMargin(6);
        } else if (format.nonBreakableLines()) { // a line of a code block
            // Turning the flag off lets long code lines wrap on the page.
            format.setNonBreakableLines(false);
            format.setBackground(QColor(243, 243, 243));
            format.setLeftMargin(8);
            format.setRightMargin(8);
            QTextCursor line(block);
            // Merging only the point size keeps the block's other character formats, such as its
            // font family.
            line.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat smaller;
            smaller.setFontPointSize(8.5);
            line.mergeCharFormat(smaller);
        } else if (!block.textList()) {
            format.setBottomMargin(6);
            format.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
        } else {
            format.setBottomMargin(3);
            format.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
        }
        QTextCursor(block).setBlockFormat(format);
    }
    // Tables are frames that may be nested in other frames, so every frame is visited through an
    // explicit stack, starting from the root frame.
    std::vector<QTextFrame*> frames{document.rootFrame()};
    while (!frames.empty()) {
        QTextFrame* frame = frames.back();
        frames.pop_back();
        for (QTextFrame* child : frame->childFrames())
            frames.push_back(child);
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setBorderCollapse(true);
        format.setBorder(0.75);
        format.setBorderBrush(QColor(150, 150, 150));
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setCellSpacing(0);
        format.setCellPadding(3);
        format.setTopMargin(4);
        format.setBottomMargin(10);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        // The first row is marked as a header, which Qt repeats when a table spans pages, and its
        // cells get a grey ground.
        format.setHeaderRowCount(1);
        table->setFormat(format);
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(0, column);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setBackground(QColor(228, 228, 228));
            cell.setFormat(cellFormat);
        }
    }
}

// Qt does not keep a heading with what follows it: a heading moves to the next page when the start
// of its next block (a picture, a table, a paragraph's second line) lands there.
void KeepHeadingsWithNext(QTextDocument& document, double pageHeight) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    // Layout y values run down the whole document with pages stacked at pageHeight intervals, so
    // with a height of 3000, y 2990 is page 0 and 3010 is page 1.
    const auto page = [pageHeight](double y) { return int(std::floor(y / pageHeight)); };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        const QTextBlock next = block.next();
        // Level 1 headings after the first already start a page because of Style, and the last
        // block has nothing to keep with.
        if (format.headingLevel() < 2 || !next.isValid())
            continue;
        // a line that does not fit moves within its block: the second line's place counts, so
        // that no heading stands above a single line at the foot of a page
        double nextTop = layout->blockBoundingRect(next).top();
        if (const int lines = next.layout()->lineCount(); lines > 0)
            nextTop += next.layout()->lineAt(std::min(lines, 2) - 1).y();
        // Inside a table, the top of the table's frame counts instead of a line position.
        if (QTextTable* table = QTextCursor(next).currentTable())
            nextTop = layout->frameBoundingRect(table).top();
        // The relayout changes the positions later iterations read, so each later heading is
        // judged by where it now lies.
        if (page(nextTop) > page(layout->blockBoundingRect(block).top())) {
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(block).setBlockFormat(format); // lays the rest out again
        }
    }
}

struct THeading {
    int level;
    QString text;
    int page; // of the document's pages, from 0
};

// Reads pages from the layout left by KeepHeadingsWithNext, so the contents match the moved
// headings.
std::vector<THeading> Headings(QTextDocument& document, double pageHeight) {
    std::vector<THeading> headings;
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level < 1 || level > 2)
            continue;
        const double top = layout->blockBoundingRect(block).top();
        headings.push_back({level, block.text().trimmed(), int(std::floor(top / pageHeight))});
    }
    return headings;
}

// Qt uses the first listed family that is installed, with a generic sans-serif last.
QFont Font(double points, bool bold = false) {
    QFont font;
    font.setFamilies({"DejaVu Sans", "Liberation Sans", "Noto Sans", "sans-serif"});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Places everything in fractions of the page height. The product sits bottom-aligned in a band
// from 28% to 38%, the title in one from 40% to 46%, and the optional version below it; a rule
// runs at 39% across the middle 60% of the width.
void DrawTitlePage(QPainter& painter, const QRectF& page, const TOptions& options) {
    painter.setPen(Qt::black);
    painter.setFont(Font(36, true));
    const QRectF productArea(page.left(), page.top() + page.height() * 0.28, page.width(),
                             page.height() * 0.1);
    painter.drawText(productArea, Qt::AlignHCenter | Qt::AlignBottom, options.product);
    painter.setFont(Font(20));
    const QRectF titleArea(page.left(), productArea.bottom() + page.height() * 0.02, page.width(),
                           page.height() * 0.06);
    painter.drawText(titleArea, Qt::AlignHCenter | Qt::AlignTop, options.title);
    if (!options.version.isEmpty()) {
        painter.setFont(Font(12));
        painter.setPen(Qt::darkGray);
        const QRectF versionArea(page.left(), titleArea.bottom(), page.width(),
                                 page.height() * 0.05);
        painter.drawText(versionArea, Qt::AlignHCenter | Qt::AlignTop,
                         "Version " + options.version);
    }
    const double ruleY = titleArea.top() - page.height() * 0.01;
    // 300/100 = 3 device pixels, a hundredth of an inch.
    painter.setPen(QPen(Qt::darkGray, kResolution / 100.0));
    painter.drawLine(QPointF(page.left() + page.width() * 0.2, ruleY),
                     QPointF(page.right() - page.width() * 0.2, ruleY));
}

void DrawFooter(QPainter& painter, const QRectF& footer, const TOptions& options, int page,
                int pages) {
    // Save and restore keep this font and pen from reaching whatever is painted next.
    painter.save();
    painter.setFont(Font(8));
    painter.setPen(Qt::darkGray);
    painter.drawLine(footer.topLeft(), footer.topRight());
    const QString left = options.product +
                         (options.version.isEmpty() ? "" : " " + options.version) + " – " +
                         options.title;
    painter.drawText(footer, Qt::AlignLeft | Qt::AlignBottom, left);
    painter.drawText(footer, Qt::AlignRight | Qt::AlignBottom,
                     QString("%1 / %2").arg(page).arg(pages));
    painter.restore();
}

// The source is read before the output is opened, so a bad source creates no file. QSaveFile
// replaces the output only on commit, so any error thrown earlier leaves nothing behind either.
int Build(const TOptions& options) {
    const QString markdown = ReadMarkdown(options.input);

    QSaveFile output(options.output);
    if (!output.open(QIODevice::WriteOnly))
        throw TBuildError("cannot write " + options.output + ": " + output.errorString());
    QPdfWriter writer(&output);
    writer.setResolution(kResolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 18, 20, 15), QPageLayout::Millimeter));
    writer.setTitle(options.product + " – " + options.title);
    writer.setCreator(options.product);

    // Moved to start at 0,0, because the painter's origin is the top left of the printable area.
    const QRectF paintArea =
        writer.pageLayout()
            .paintRectPixels(kResolution)
            .translated(-writer.pageLayout().paintRectPixels(kResolution).topLeft());
    // 0.35 inch is 105 device pixels, cut from the body; the footer uses the lower 60%, 63 pixels,
    // so the rest is a gap above its rule.
    const double footerHeight = kResolution * 0.35; // inch
    const QSizeF body(paintArea.width(), paintArea.height() - footerHeight);
    const QRectF footer(0, paintArea.height() - footerHeight * 0.6, paintArea.width(),
                        footerHeight * 0.6);

    QTextDocument document;
    // Laying out on the writer gives the document the metrics of the 300 dpi device.
    document.documentLayout()->setPaintDevice(&writer);
    document.setDefaultFont(Font(10));
    document.setDocumentMargin(0);
    // The trailing slash makes relative names resolve inside the source's directory rather than
    // its parent.
    document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(options.input).absolutePath() + "/"));
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    LoadImages(document, options.input, body);
    Style(document);
    // The page size is set after images and styles are final, and KeepHeadingsWithNext needs the
    // pages it creates.
    document.setPageSize(body);
    KeepHeadingsWithNext(document, body.height());

    const std::vector<THeading> headings = Headings(document, body.height());
    QFontMetricsF entryMetrics(Font(10), &writer);
    QFontMetricsF headingMetrics(Font(16, true), &writer);
    // Each entry is 1.5 line spacings tall. Every contents page reserves two heading line spacings
    // at the top, not just the first, so linesPerPage holds for all of them.
    const double lineHeight = entryMetrics.lineSpacing() * 1.5;
    const int linesPerPage =
        std::max(1, int((body.height() - headingMetrics.lineSpacing() * 2) / lineHeight));
    // Ceiling division: 45 headings at 40 per page give 2 contents pages, and no headings give
    // none.
    const int contentsPages =
        headings.empty() ? 0 : int((headings.size() + linesPerPage - 1) / linesPerPage);
    const int firstDocumentPage = 2 + contentsPages; // numbered from 1; the title page is 1
    // With 2 contents pages and 30 body pages, the body starts at page 4 and the total is 33.
    const int pages = firstDocumentPage - 1 + document.pageCount();

    QPainter painter;
    // Beginning the painter opens the first page, the title page; each later page starts with
    // newPage.
    if (!painter.begin(&writer))
        throw TBuildError("cannot write " + options.output);
    DrawTitlePage(painter, paintArea, options);

    for (int contentsPage = 0; contentsPage < contentsPages; ++contentsPage) {
        writer.newPage();
        double y = 0;
        if (contentsPage == 0) {
            painter.setFont(Font(16, true));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, 0, body.width(), headingMetrics.lineSpacing()),
                             Qt::AlignLeft | Qt::AlignVCenter, options.contents);
        }
        y = headingMetrics.lineSpacing() * 2;
        const size_t first = size_t(contentsPage) * size_t(linesPerPage);
        const size_t last = std::min(headings.size(), first + size_t(linesPerPage));
        for (size_t i = first; i < last; ++i, y += lineHeight) {
            const THeading& heading = headings[i];
            // Level 2 entries are indented by about four average characters, and every entry
            // leaves room for a four-digit page number at the right.
            const double indent = heading.level == 1 ? 0 : entryMetrics.averageCharWidth() * 4;
            // Heading pages count from 0 within the body, so firstDocumentPage turns them into
            // printed numbers.
            const QString number = QString::number(firstDocumentPage + heading.page);
            const double numberWidth = entryMetrics.horizontalAdvance("0000");
            painter.setFont(Font(10, heading.level == 1));
            painter.setPen(Qt::black);
            const QRectF line(indent, y, body.width() - indent - numberWidth, lineHeight);
            painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                             entryMetrics.elidedText(heading.text, Qt::ElideRight, line.width()));
            painter.drawText(QRectF(body.width() - numberWidth, y, numberWidth, lineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, number);
        }
        DrawFooter(painter, footer, options, 2 + contentsPage, pages);
    }

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    // Each body page paints the whole layout shifted up by page heights and clipped to the body;
    // page 2 shows the layout from 2 × body height down.
    for (int page = 0; page < document.pageCount(); ++page) {
        writer.newPage();
        painter.save();
        const QRectF view(0, page * body.height(), body.width(), body.height());
        // The clip is set before the translation, so it stays in page coordinates, while
        // context.clip is in document coordinates.
        painter.setClipRect(QRectF(QPointF(0, 0), body));
        painter.translate(0, -view.top());
        context.clip = view;
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        DrawFooter(painter, footer, options, firstDocumentPage + page, pages);
    }
    // end finishes the PDF in the save file before commit puts it in place.
    if (!painter.end())
        throw TBuildError("cannot write " + options.output);
    if (!output.commit())
        throw TBuildError("cannot write " + options.output + ": " + output.errorString());
    std::cout << options.output.toLocal8Bit().toStdString() << ": " << pages << " pages\n";
    return EXIT_SUCCESS;
}

} // namespace

// Qt's notes about the offscreen platform (no runtime directory, no window system) say nothing
// about the manual; only its errors are shown.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Debug, info and warning messages are dropped; critical and fatal ones go to stderr after the
    // program name.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::cerr << "verocantine-manual-builder: " << message.toLocal8Bit().toStdString() << "\n";
}

// The handler is installed before the application exists so its start-up messages are filtered
// too. The platform variable must be set before QGuiApplication is built, since the platform is
// chosen then. Any exception ends the run with EXIT_FAILURE after a message.
int main(int argc, char** argv) {
    qInstallMessageHandler(QuietMessages);
    // Fonts and images only: no display is needed, and none may be asked for in a build.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    try {
        // The argument list starts with the program name, which ParseArguments skips.
        return Build(ParseArguments(QGuiApplication::arguments()));
    } catch (const std::exception& error) {
        std::cerr << "verocantine-manual-builder: " << error.what() << "\n";
        return EXIT_FAILURE;
    }
}
