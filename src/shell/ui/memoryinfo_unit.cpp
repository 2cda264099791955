#include "memoryinfo_unit.h"

#include "language_unit.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace {
constexpr int kValueWidth = 15;
constexpr int kReloadMs = 5000;

QString WithThousandsSeparators(uint64_t value) {
    return ProgramLocale().toString(static_cast<qulonglong>(value));
}
// Whether the font the system resolves for this request draws narrow and wide letters alike: the
// columns of the lines only line up then, whatever the family claims.
bool DrawsFixedPitch(const QFont& font) {
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QStringLiteral("iiii")) ==
           metrics.horizontalAdvance(QStringLiteral("WWWW"));
}
} // namespace

QFont FixedPitchFont() {
    // fontconfig's "monospace" may resolve to a family that draws fixed pitch without saying so
    // (Qt then reports it as proportional), or to no such family at all; so the system's choice
    // is one candidate among the known monospace families.
    std::vector<QFont> candidates{QFontDatabase::systemFont(QFontDatabase::FixedFont)};
    for (const char* family :
         {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Monospace"}) {
        QFont font(QString::fromLatin1(family));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        candidates.push_back(font);
    }
    QFont typewriter;
    typewriter.setStyleHint(QFont::TypeWriter);
    typewriter.setFixedPitch(true);
    candidates.push_back(typewriter);

    // best: a font that draws fixed pitch and says so; next: one that draws fixed pitch
    for (const QFont& font : candidates)
        if (QFontInfo(font).fixedPitch() && DrawsFixedPitch(font))
            return font;
    for (const QFont& font : candidates)
        if (DrawsFixedPitch(font))
            return font;
    return candidates.back();
}

QString MemoryInfoLine(const QString& name, uint64_t value, int nameWidth) {
    return name.leftJustified(nameWidth) + QLatin1Char(':') +
           WithThousandsSeparators(value).rightJustified(kValueWidth);
}

QString MemoryInfoText() {
    const struct mallinfo2 info = mallinfo2();
    const std::pair<QString, uint64_t> values[] = {
        {TfrmMemoryInfo::tr("Vom System reservierter Heap (Bytes)"), info.arena},
        {TfrmMemoryInfo::tr("Belegter Speicher (Bytes)"), info.uordblks},
        {TfrmMemoryInfo::tr("Freier Speicher (Bytes)"), info.fordblks},
        {TfrmMemoryInfo::tr("Freie Blöcke"), info.ordblks},
        {TfrmMemoryInfo::tr("Freie kleine Blöcke (Fastbins)"), info.smblks},
        {TfrmMemoryInfo::tr("Freie kleine Blöcke (Bytes)"), info.fsmblks},
        {TfrmMemoryInfo::tr("Einzeln reservierte Blöcke (mmap)"), info.hblks},
        {TfrmMemoryInfo::tr("Einzeln reservierte Blöcke (Bytes)"), info.hblkhd},
        {TfrmMemoryInfo::tr("Am Heap-Ende freigebbar (Bytes)"), info.keepcost},
    };
    int nameWidth = 0;
    for (const auto& [name, value] : values)
        nameWidth = std::max(nameWidth, static_cast<int>(name.size()));
    QStringList lines;
    for (const auto& [name, value] : values)
        lines << MemoryInfoLine(name, value, nameWidth);
    return lines.join(QLatin1Char('\n'));
}

TfrmMemoryInfo::TfrmMemoryInfo(QWidget* parent)
    : TFormHook(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName("frmMemoryInfo");
    setWindowTitle(QStringLiteral("dyn. memory info"));
    auto* layout = new QVBoxLayout(this);
    memInfo = new QPlainTextEdit(this);
    memInfo->setObjectName("memInfo");
    memInfo->setReadOnly(true);
    memInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memInfo->setFont(FixedPitchFont());
    layout->addWidget(memInfo);
    tmrReload = new QTimer(this);
    tmrReload->setObjectName("tmrReload");
    tmrReload->setInterval(kReloadMs);
    connect(tmrReload, &QTimer::timeout, this, &TfrmMemoryInfo::Reload);
    resize(520, 260);
    setMinimumSize(360, 200);
    Reload();
}

void TfrmMemoryInfo::Reload() {
    memInfo->setPlainText(MemoryInfoText());
}

void TfrmMemoryInfo::showEvent(QShowEvent* event) {
    Reload();
    tmrReload->start();
    TFormHook::showEvent(event);
}

void TfrmMemoryInfo::hideEvent(QHideEvent* event) {
    tmrReload->stop();
    TFormHook::hideEvent(event);
}
