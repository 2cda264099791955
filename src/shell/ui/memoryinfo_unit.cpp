#include "memoryinfo_unit.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace {
constexpr int kValueWidth = 15;
constexpr int kReloadMs = 5000;

QString WithThousandsDots(uint64_t value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char('.'));
    return digits;
}
} // namespace

QString MemoryInfoLine(const QString& name, uint64_t value, int nameWidth) {
    return name.leftJustified(nameWidth) + QLatin1Char(':') +
           WithThousandsDots(value).rightJustified(kValueWidth);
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
    memInfo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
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
