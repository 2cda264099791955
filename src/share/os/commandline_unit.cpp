/*
 * Splits a command line into arguments with shell-like rules and fills a command template's file
 * placeholders. SplitCommandLine walks the text once, ending an argument at blanks and joining
 * quoted and unquoted pieces that touch, so a"b c"'d' is the one argument "ab cd".
 * ExpandCommandTemplate splits first and only then replaces the placeholders inside each argument,
 * so file names with blanks stay one argument and their text is never split or scanned again.
 */
#include "commandline_unit.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters a backslash escapes inside double quotes; before any other character the backslash
// stays (as in a shell).
bool EscapedInDoubleQuotes(char c) {
    return c == '"' || c == '\\' || c == '$' || c == '`';
}

} // namespace

bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& arguments,
                      std::string& errorText) {
    arguments.clear();
    errorText.clear();
    std::string current;
    bool inArgument = false; // also true for an argument that is only "" or ''
    const size_t length = commandLine.size();
    for (size_t i = 0; i < length; ++i) {
        const char c = commandLine[i];
        if (IsBlank(c)) {
            if (inArgument)
                arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= length) {
                errorText = "command line ends with a backslash";
                arguments.clear();
                return false;
            }
            // Outside quotes a backslash takes the next character as it is; backslash-newline
            // joins two lines and adds nothing.
            ++i;
            if (commandLine[i] == '\n')
                continue; // a joined line
            current += commandLine[i];
            inArgument = true;
            continue;
        }
        if (c == '\'') {
            // Single quotes keep everything up to the next ' as it is, backslashes included.
            size_t close = commandLine.find('\'', i + 1);
            if (close == std::string::npos) {
                errorText = "command line has an unterminated ' quote";
                arguments.clear();
                return false;
            }
            current.append(commandLine, i + 1, close - i - 1);
            inArgument = true;
            i = close;
            continue;
        }
        if (c == '"') {
            size_t j = i + 1;
            for (; j < length && commandLine[j] != '"'; ++j) {
                if (commandLine[j] == '\\' && j + 1 < length) {
                    const char next = commandLine[j + 1];
                    if (next == '\n') {
                        ++j;
                        continue;
                    }
                    if (EscapedInDoubleQuotes(next)) {
                        current += next;
                        ++j;
                        continue;
                    }
                }
                current += commandLine[j];
            }
            // Each error path clears arguments, so a caller never sees a partial split.
            if (j >= length) {
                errorText = "command line has an unterminated \" quote";
                arguments.clear();
                return false;
            }
            inArgument = true;
            i = j;
            continue;
        }
        current += c;
        inArgument = true;
    }
    if (inArgument)
        arguments.push_back(std::move(current));
    // An empty or all-blank line is an error, but an argument that is only "" counts, so a b ""
    // gives three arguments.
    if (arguments.empty()) {
        errorText = "command line is empty";
        return false;
    }
    return true;
}

bool ExpandCommandTemplate(const std::string& commandTemplate, const std::string& inputFile,
                           const std::string& outputFile, std::vector<std::string>& arguments,
                           std::string& errorText) {
    if (!SplitCommandLine(commandTemplate, arguments, errorText))
        return false;
    for (std::string& argument : arguments) {
        if (argument.find('%') == std::string::npos)
            continue;
        std::string expanded;
        expanded.reserve(argument.size() + inputFile.size());
        for (size_t i = 0; i < argument.size(); ++i) {
            // Only %i, %I, %o and %O are replaced; any other %x, and a % at the end, stay.
            // Example: -o %o.tmp with output out gives -o out.tmp.
            if (argument[i] == '%' && i + 1 < argument.size()) {
                const char placeholder = argument[i + 1];
                if (placeholder == 'i' || placeholder == 'I') {
                    expanded += inputFile;
                    ++i;
                    continue;
                }
                if (placeholder == 'o' || placeholder == 'O') {
                    expanded += outputFile;
                    ++i;
                    continue;
                }
            }
            expanded += argument[i];
        }
        argument = std::move(expanded);
    }
    return true;
}
