#include "pathdisplay_unit.h"

#include <QFile>
#include <QFontMetrics>
#include <QStringList>

QString PathToDisplay(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string PathFromDisplay(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString ShortenPath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const QChar delimiter('/');
    const QString ellipsis = QStringLiteral("...");
    // "/a/b/c/d/" -> "", "a", "b", "c", "d", "": the head is everything up to the first directory,
    // the tail the last component with a trailing delimiter when there was one.
    QStringList parts = path.split(delimiter);
    QString trailing;
    if (parts.size() > 1 && parts.last().isEmpty()) {
        parts.removeLast();
        trailing = delimiter;
    }
    const qsizetype headCount = (parts.size() > 1 && parts.first().isEmpty()) ? 2 : 1;
    if (parts.size() > headCount + 1) {
        const QString head = parts.mid(0, headCount).join(delimiter);
        // drop middle directories from the left until the rest fits
        for (qsizetype first = headCount + 1; first < parts.size(); ++first) {
            const QString candidate = head + delimiter + ellipsis + delimiter +
                                      parts.mid(first).join(delimiter) + trailing;
            if (metrics.horizontalAdvance(candidate) <= width)
                return candidate;
        }
        return metrics.elidedText(head + delimiter + ellipsis + delimiter + parts.last() + trailing,
                                  Qt::ElideMiddle, width);
    }
    return metrics.elidedText(path, Qt::ElideMiddle, width);
}
