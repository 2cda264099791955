/*
 * Shows results and asks questions through ShowMessage, and keeps a bounded, mutex-guarded list of
 * results.
 */
#include "result_unit.h"

#include <utility>

void ShowResult(const TResult& result) {
    if (!result.Empty())
        ShowMessage(result.kind, TMsgButtons::Ok, result.text);
}

bool AskResult(const TResult& question) {
    const TMsgAnswer answer = ShowMessage(question.kind, question.buttons, question.text);
    // No and Abort give false.
    return answer == TMsgAnswer::Yes || answer == TMsgAnswer::Ok;
}

void TResultList::Add(TResult result) {
    std::lock_guard lock(fLock);
    // At kMost entries the oldest is dropped first: the 65th Add removes the first result.
    if (fItems.size() == kMost)
        fItems.erase(fItems.begin());
    fItems.push_back(std::move(result));
}

std::vector<TResult> TResultList::Items() const {
    std::lock_guard lock(fLock);
    return fItems;
}

std::vector<TResult> TResultList::Take() {
    std::lock_guard lock(fLock);
    return std::exchange(fItems, {});
}
