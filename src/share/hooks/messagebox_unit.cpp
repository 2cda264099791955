/*
 * Sends every box to the installed iMessageBox, or to a static stderr box that prints the kind and
 * the text and answers with DefaultAnswer.
 */
#include "messagebox_unit.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace {
std::atomic<iMessageBox*> installedBox{nullptr};
// Keeps lines from several threads from mixing on stderr.
std::mutex stderrLock;

const char* KindText(TMsgKind kind) {
    switch (kind) {
    case TMsgKind::Warning:
        return "Warnung";
    case TMsgKind::Error:
        return "Fehler";
    case TMsgKind::Information:
        return "Information";
    case TMsgKind::Confirmation:
        return "Bestätigung";
    }
    return "";
}
} // namespace

void SetMessageBox(iMessageBox* box) {
    installedBox.store(box);
}

TMsgAnswer DefaultAnswer(TMsgButtons buttons) {
    // Only YesNo answers Yes; Ok and OkAbort boxes both answer Ok.
    return buttons == TMsgButtons::YesNo ? TMsgAnswer::Yes : TMsgAnswer::Ok;
}

TMsgAnswer TStderrMessageBox::Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) {
    std::string oneLine;
    oneLine.reserve(text.size());
    for (char c : text) {
        // the system's texts break lines with LF CR; a terminal wants one line feed
        if (c == '\r')
            continue;
        oneLine += c;
    }
    std::lock_guard lock(stderrLock);
    std::cerr << KindText(kind) << ": " << oneLine << std::endl;
    return DefaultAnswer(buttons);
}

TMsgAnswer ShowMessage(TMsgKind kind, TMsgButtons buttons, const std::string& text) {
    if (iMessageBox* box = installedBox.load())
        return box->Show(kind, buttons, text);
    static TStderrMessageBox fallback;
    return fallback.Show(kind, buttons, text);
}
