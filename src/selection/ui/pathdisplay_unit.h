#pragma once

#include <QString>

#include <string>

class QFontMetrics;

// Paths between the engine and the windows: the engine keeps file names as the bytes the file
// system gave (which need not be UTF-8), the windows show them as text. Converting with the
// file-name codec in both directions keeps every name intact.
QString PathToDisplay(const std::string& path);
std::string PathFromDisplay(const QString& path);

// The path shortened to fit into width pixels: directories in the middle are replaced by "...",
// keeping the start of the path and its last component ("/home/.../Rock/Live/"); when even that
// is too wide, characters in the middle are dropped.
QString ShortenPath(const QString& path, const QFontMetrics& metrics, int width);
