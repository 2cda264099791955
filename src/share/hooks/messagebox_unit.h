#pragma once

#include <string>

// The engine never shows a window. Where the program asks the user something or shows a box, the
// engine calls this interface: the UI implements it with Qt, the CLI with stderr and a default
// answer, tests with scripted answers.

enum class TMsgKind { Warning, Error, Information, Confirmation };
enum class TMsgButtons { Ok, YesNo, OkAbort };
enum class TMsgAnswer { Ok, Yes, No, Abort };

class iMessageBox {
public:
    virtual ~iMessageBox() = default;
    virtual TMsgAnswer Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) = 0;
};

// Installs the process-wide message box; nullptr restores the default (stderr, first button).
void SetMessageBox(iMessageBox* box);

// Shows a box through the installed interface. Safe to call from any thread; the implementation
// decides how to reach the user.
TMsgAnswer ShowMessage(TMsgKind kind, TMsgButtons buttons, const std::string& text);

// The answer a box gives when nobody can be asked: OK for OK boxes, Yes for Yes/No, OK for
// OK/Abort.
TMsgAnswer DefaultAnswer(TMsgButtons buttons);

// Writes the box to stderr and answers with DefaultAnswer; used by the CLI and when nothing is set.
class TStderrMessageBox : public iMessageBox {
public:
    TMsgAnswer Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) override;
};
