#include "result_unit.h"

void ShowResult(const TResult& result) {
    if (!result.Empty())
        ShowMessage(result.kind, TMsgButtons::Ok, result.text);
}

bool AskResult(const TResult& question) {
    const TMsgAnswer answer = ShowMessage(question.kind, question.buttons, question.text);
    return answer == TMsgAnswer::Yes || answer == TMsgAnswer::Ok;
}
