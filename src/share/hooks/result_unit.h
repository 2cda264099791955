#pragma once

#include "messagebox_unit.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What an engine operation has to tell the user: a text, already through the translation hook,
// and how grave it is. The engine returns it and the program that called shows it (a box in the
// desktop program, a line on stderr in the command line program), so the engine never decides
// when a window appears.
struct TResult {
    TMsgKind kind = TMsgKind::Information;
    std::string text;                      // empty: nothing to tell
    TMsgButtons buttons = TMsgButtons::Ok; // a question's: Yes / No or OK / Abort

    static TResult Warning(std::string text) { return {TMsgKind::Warning, std::move(text)}; }
    static TResult Error(std::string text) { return {TMsgKind::Error, std::move(text)}; }
    static TResult Information(std::string text) {
        return {TMsgKind::Information, std::move(text)};
    }
    static TResult Question(std::string text, TMsgButtons buttons = TMsgButtons::YesNo) {
        return {TMsgKind::Confirmation, std::move(text), buttons};
    }

    bool Empty() const { return text.empty(); }
    bool operator==(const TResult&) const = default;
};

// How an operation that must decide on its way asks its caller a question; true for Yes or OK.
using TAsk = std::function<bool(const TResult& question)>;

// Shows a result through the installed message box (OK); nothing for an empty one.
void ShowResult(const TResult& result);
// Asks a question through the installed message box with its buttons; true for Yes or OK. A TAsk.
bool AskResult(const TResult& question);

// What an object's operations have to tell the user, oldest first, for the caller to show. It
// keeps the latest kMost, so that an object nobody asks does not grow without end. Safe to use
// from several threads.
class TResultList {
public:
    static constexpr std::size_t kMost = 64;
    void Add(TResult result);
    std::vector<TResult> Items() const;
    // The items, and the list emptied.
    std::vector<TResult> Take();

private:
    mutable std::mutex fLock;
    std::vector<TResult> fItems;
};
