// The statement reader: a handful of words and AppleScript string literals. Errors carry the
// wording AppleScript's compiler uses ("Expected X but found Y.").
#include "emulation/applescript_reader.hpp"

#include <array>
#include <cctype>

#include "platform/utf8.hpp"

namespace emulation {

namespace {

constexpr std::string_view kQuoteExpected = "Expected “\"” but found ";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_word_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

platform::ScriptRange range_of(std::string_view source, std::size_t begin, std::size_t end) {
  return {platform::utf16_length(source.substr(0, begin)),
          platform::utf16_length(source.substr(begin, end - begin))};
}

std::string ascii_lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_keyword(std::string_view lowered) {
  static constexpr std::array<std::string_view, 7> kKeywords = {
      "do", "shell", "script", "with", "administrator", "privileges", "prompt"};
  for (auto k : kKeywords) {
    if (k == lowered) return true;
  }
  return false;
}

class Reader {
 public:
  explicit Reader(std::string_view source) : src_(source) {}

  std::expected<ShellStatement, ScriptSyntaxError> statement() {
    skip_space_and_line_ends();
    for (std::string_view word : {"do", "shell", "script"}) {
      if (auto e = expect_word(word, "“do shell script”")) return std::unexpected(*e);
    }
    ShellStatement st;
    auto command = string_argument();
    if (!command) return std::unexpected(command.error());
    st.command = std::move(command->value);

    bool saw_admin = false, saw_prompt = false;
    for (;;) {
      skip_blanks();
      if (pos_ == src_.size() || is_line_end(src_[pos_])) break;
      const std::size_t with_at = pos_;
      if (word_here() != "with") return error_here("Expected end of line, etc. but found ");
      pos_ += 4;
      skip_blanks();
      const std::string word = word_here();
      if (word == "administrator" && !saw_admin) {
        pos_ += word.size();
        if (auto e = expect_word("privileges", "“privileges”")) return std::unexpected(*e);
        st.administrator = saw_admin = true;
      } else if (word == "prompt" && !saw_prompt) {
        pos_ += word.size();
        auto prompt = string_argument();
        if (!prompt) return std::unexpected(prompt.error());
        st.prompt = std::move(prompt->value);
        saw_prompt = true;
      } else if (word == "administrator" || word == "prompt") {
        const std::size_t end = pos_ + word.size();
        return std::unexpected(
            ScriptSyntaxError{"The “with " + word + "” parameter is specified more than once.",
                              range_of(src_, with_at, end)});
      } else {
        return error_here("Expected “administrator privileges” or “prompt” but found ");
      }
    }
    skip_space_and_line_ends();
    if (pos_ != src_.size()) return error_here("Expected end of script but found ");
    return st;
  }

  std::expected<StringLiteral, ScriptSyntaxError> literal(std::size_t open) {
    if (open >= src_.size() || src_[open] != '"') {
      pos_ = open;
      return error_here("Expected string but found ");
    }
    std::string value;
    std::size_t at = open + 1;
    while (at < src_.size()) {
      const char c = src_[at];
      if (c == '"') return StringLiteral{std::move(value), at + 1};
      if (c == '\0') {
        return std::unexpected(ScriptSyntaxError{std::string(kQuoteExpected) + "unknown token.",
                                                 range_of(src_, at, at + 1)});
      }
      if (c != '\\') {
        value.push_back(c);
        ++at;
        continue;
      }
      if (at + 1 >= src_.size()) break;
      switch (src_[at + 1]) {
        case '"':
          value.push_back('"');
          break;
        case '\\':
          value.push_back('\\');
          break;
        case 'n':
          value.push_back('\n');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case 't':
          value.push_back('\t');
          break;
        default: {
          const std::size_t end = at + 1 + platform::utf8_sequence_length(src_, at + 1);
          return std::unexpected(
              ScriptSyntaxError{"Expected “\"”, “\\”, “n”, “r” or “t” after “\\” but found “" +
                                    std::string(src_.substr(at + 1, end - at - 1)) + "”.",
                                range_of(src_, at, end)});
        }
      }
      at += 2;
    }
    return std::unexpected(ScriptSyntaxError{std::string(kQuoteExpected) + "end of script.",
                                             range_of(src_, open, src_.size())});
  }

 private:
  void skip_blanks() {
    while (pos_ < src_.size() && is_blank(src_[pos_])) ++pos_;
  }
  void skip_space_and_line_ends() {
    while (pos_ < src_.size() && (is_blank(src_[pos_]) || is_line_end(src_[pos_]))) ++pos_;
  }

  // The word at the cursor, lower-cased; empty when no word starts here.
  std::string word_here() const {
    if (pos_ >= src_.size() || !is_word_start(src_[pos_])) return {};
    std::size_t end = pos_;
    while (end < src_.size() && is_word_char(src_[end])) ++end;
    return ascii_lower(src_.substr(pos_, end - pos_));
  }

  std::optional<ScriptSyntaxError> expect_word(std::string_view word, std::string_view shown) {
    skip_blanks();
    if (word_here() == word) {
      pos_ += word.size();
      return std::nullopt;
    }
    return error_here("Expected " + std::string(shown) + " but found ").error();
  }

  std::expected<StringLiteral, ScriptSyntaxError> string_argument() {
    skip_blanks();
    auto lit = literal(pos_);
    if (lit) pos_ = lit->end;
    return lit;
  }

  // "<lead><what is at the cursor>.", with the range of that token.
  std::unexpected<ScriptSyntaxError> error_here(const std::string& lead) const {
    std::string found;
    std::size_t end = pos_;
    if (pos_ >= src_.size()) {
      found = "end of script";
    } else if (is_line_end(src_[pos_])) {
      found = "end of line";
      end = pos_ + 1;
    } else if (is_word_start(src_[pos_])) {
      end = pos_;
      while (end < src_.size() && is_word_char(src_[end])) ++end;
      const std::string lowered = ascii_lower(src_.substr(pos_, end - pos_));
      found = is_keyword(lowered) ? "“" + lowered + "”" : "identifier";
    } else if (std::isdigit(static_cast<unsigned char>(src_[pos_]))) {
      end = pos_;
      while (end < src_.size() && std::isdigit(static_cast<unsigned char>(src_[end]))) ++end;
      found = "number";
    } else if (src_[pos_] == '"') {
      auto lit = Reader(src_).literal(pos_);
      end = lit ? lit->end : src_.size();
      found = "string";
    } else {
      end = pos_ + platform::utf8_sequence_length(src_, pos_);
      found = "unknown token";
    }
    return std::unexpected(ScriptSyntaxError{lead + found + ".", range_of(src_, pos_, end)});
  }

  std::string_view src_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<StringLiteral, ScriptSyntaxError> read_string_literal(std::string_view source,
                                                                    std::size_t offset) {
  return Reader(source).literal(offset);
}

std::expected<ShellStatement, ScriptSyntaxError> parse_shell_statement(std::string_view source) {
  return Reader(source).statement();
}

}  // namespace emulation
