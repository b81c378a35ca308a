// Splitting, quoting and resolving command lines: the same rules on every platform.
#include "core/process.h"

namespace qv {

// ---------------------------------------------------------------------------
// Command-line splitting and quoting

ProgramToken ProgramTokenOf(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsCommandLineBlank(line[i])) {
    ++i;
  }
  ProgramToken token;
  if (i < line.size() && line[i] == '"') {
    // Backslashes have no meaning inside the program's quotes, so the next double quote closes it.
    // `"a b" x` gives text `a b` and end 5, just past the quote; with no closing quote the token
    // takes the rest of the line.
    const std::size_t close = line.find('"', i + 1);
    const std::size_t stop = close == std::string_view::npos ? line.size() : close;
    token.text = std::string(line.substr(i + 1, stop - i - 1));
    token.quoted = true;
    token.end = close == std::string_view::npos ? line.size() : close + 1;
    return token;
  }
  std::size_t j = i;
  while (j < line.size() && !IsCommandLineBlank(line[j])) {
    ++j;
  }
  token.text = std::string(line.substr(i, j - i));
  token.end = j;
  return token;
}

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> args;
  std::size_t p = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (p < n && IsCommandLineBlank(text[p])) {
      ++p;
    }
    if (p == n) {
      return args;
    }
    std::string arg;
    bool inQuotes = false;
    for (;;) {
      // Backslashes count only before a double quote: each pair there yields one, and an odd one
      // left over makes the quote literal. `a\\"b c"` becomes `a\b c`: two backslashes give one,
      // and the quote still opens.
      std::size_t backslashes = 0;
      while (p < n && text[p] == '\\') {
        ++p;
        ++backslashes;
      }
      bool copy = true;
      if (p < n && text[p] == '"') {
        if (backslashes % 2 == 0) {
          if (inQuotes && p + 1 < n && text[p + 1] == '"') {
            ++p;  // "" inside quotes: one literal double quote, still quoted
          } else {
            // A quote only switches the state and is dropped, so `""` on its own still yields an
            // empty argument.
            copy = false;
            inQuotes = !inQuotes;
          }
        }
        backslashes /= 2;
      }
      arg.append(backslashes, '\\');
      // Tested after the backslashes are appended, so those at the very end of the text are kept.
      // An unclosed quote simply ends with the text.
      if (p == n || (!inQuotes && IsCommandLineBlank(text[p]))) {
        break;
      }
      if (copy) {
        arg += text[p];
      }
      ++p;
    }
    args.push_back(std::move(arg));
  }
}

// The result has at least one element: a blank line gives a single empty program name.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  ProgramToken token = ProgramTokenOf(line);
  std::vector<std::string> parts = SplitArguments(line.substr(token.end));
  parts.insert(parts.begin(), std::move(token.text));
  return parts;
}

std::string QuoteArgument(std::string_view argument) {
  std::string out;
  out.reserve(argument.size() + 2);
  out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the pending backslashes and adds one for the quote, so SplitArguments reads `a\"b`
      // back from `"a\\\"b"`.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled because the closing quote follows: `C:\d\` becomes `"C:\d\\"`, where a single
  // backslash would escape that quote.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::optional<ResolvedCommand> ResolveCommandLine(std::string_view line) {
  const ProgramToken token = ProgramTokenOf(line);
  if (token.quoted) {
    std::optional<std::string> file = FindProgram(token.text);
    if (!file) {
      return std::nullopt;
    }
    ResolvedCommand command{std::move(*file), SplitArguments(line.substr(token.end))};
    // The first argument is the program as written, not the path FindProgram returned.
    command.argv.insert(command.argv.begin(), token.text);
    return command;
  }
  // Unquoted: the candidates end where the first token ends, then at each
  // later run of blanks, then at the end of the line.
  const std::size_t start = token.end - token.text.size();
  // The shortest candidate found wins: `C:\my tool.exe -x` tries `C:\my`, then `C:\my tool.exe`,
  // and leaves `-x` as arguments.
  std::size_t end = token.end;
  for (;;) {
    const std::string_view candidate = line.substr(start, end - start);
    if (std::optional<std::string> file = FindProgram(candidate)) {
      ResolvedCommand command{std::move(*file), SplitArguments(line.substr(end))};
      command.argv.insert(command.argv.begin(), std::string(candidate));
      return command;
    }
    std::size_t next = end;
    while (next < line.size() && IsCommandLineBlank(line[next])) {
      ++next;
    }
    if (next == line.size()) {
      return std::nullopt;
    }
    while (next < line.size() && !IsCommandLineBlank(line[next])) {
      ++next;
    }
    // A quote belongs to the arguments, so the program's name cannot reach past it.
    if (line.substr(start, next - start).find('"') != std::string_view::npos) {
      return std::nullopt;
    }
    end = next;
  }
}

}  // namespace qv
