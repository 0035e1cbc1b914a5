// Reading the request record and the product information.
#include "engine/records.hpp"

#include <set>

#include "engine/formats.hpp"

namespace harmoloom {

// Turns JSON into the install request and the product information, reporting each refusal as a
// text. A request arrives already parsed and is read by key or by position. The product file
// arrives as text: it goes through a parser that also notes repeated keys, then its required
// fields are read, then the optional ones, and gaps are filled last. Both paths share the string
// reader and the wording of type errors.
extern "C" const char harmoloom_info_json[];
extern "C" const char harmoloom_info_json_end[];

using nlohmann::json;

namespace {

// The array form was made when there were three formats, and keeps meaning those: a request for
// any other format names its folder by key.
constexpr PluginFormat kArrayFormats[] = {PluginFormat::Vst3, PluginFormat::AudioUnit,
                                          PluginFormat::Aax};

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// Null succeeds with an empty optional, which leaves a format unwanted just as an absent key does.
// An empty string is not null: it comes back as a present value.
Result<std::optional<std::string>> read_optional_string(const json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return Failure(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Line and column (1-based) just after the `index`-th object key of a valid JSON text, counting
// keys in text order. Used to place errors the reader itself cannot place.
std::string position_after_key(std::string_view text, std::size_t index) {
  std::size_t line = 1, column = 0, seen = 0;
  bool in_string = false, escaped = false;
  // Only whether this is set matters: it says that the last token was a string. Anything but a
  // blank or line break clears it, so a colon counts as a key's only straight after a string.
  // Colons inside strings never get that far.
  std::size_t string_end = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        string_end = i;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ':' && string_end != std::string_view::npos) {
      if (seen++ == index)
        return "line " + std::to_string(line) + " column " + std::to_string(column);
      string_end = std::string_view::npos;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      string_end = std::string_view::npos;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string position_at_end(std::string_view text) {
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// Builds the DOM like the library's own parser, and notes the first key that a top-level object
// names twice, so a duplicated field is refused instead of silently overwritten.
class DuplicateKeySax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  // The false turns the library's exceptions off: a syntax error ends the parse and is left in
  // error_ instead of being thrown.
  explicit DuplicateKeySax(json& root) : Base(root, false) {}

  bool start_object(std::size_t n) {
    ++depth_;
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool key(std::string& k) {
    // Only the first repeat is kept, and parsing goes on after it. The index advances for keys at
    // every depth, nested ones included, because position_after_key counts them the same way;
    // counting only top-level keys here would report the wrong place.
    if (depth_ == 1 && !duplicate_ && !top_keys_.insert(k).second) {
      duplicate_ = std::make_pair(k, key_index_);
    }
    ++key_index_;
    return Base::key(k);
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    // The message is copied because the exception object belongs to the parser and is only lent
    // for this call.
    error_ = ex.what();
    return Base::parse_error(position, token, ex);
  }

  std::optional<std::pair<std::string, std::size_t>> duplicate_;
  std::optional<std::string> error_;

 private:
  int depth_ = 0;
  std::size_t key_index_ = 0;
  std::set<std::string> top_keys_;
};

}  // namespace

// Scalars are shown with their value, strings quoted and escaped by dump(), while arrays and
// objects give only their kind, so an error text does not grow with their content.
std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return Failure(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<InstallOptions> read_install_options(const json& value) {
  InstallOptions options;
  if (value.is_object()) {
    auto library = value.find("libraryPath");
    if (library == value.end()) return Failure(std::string("missing field `libraryPath`"));
    auto path = read_string(*library);
    if (!path) return Failure(path.error());
    options.libraryPath = std::move(*path);
    // An absent scope, a null one and "system" all leave the default in place. Any other value
    // than "user" is refused, whatever its type.
    if (auto scope = value.find("scope"); scope != value.end() && !scope->is_null()) {
      if (*scope == "user") {
        options.scope = InstallScope::user;
      } else if (*scope != "system") {
        return Failure("unknown variant " +
                       (scope->is_string() ? "`" + scope->get<std::string>() + "`"
                                           : describe_json_value(*scope)) +
                       ", expected `system` or `user`");
      }
    }
    // The walk follows the format table and not the request, so unknown keys are ignored and, of
    // several wrong folders, the first in table order is reported.
    for (const auto& format : plugin_formats()) {
      auto it = value.find(format.request_key);
      if (it == value.end()) continue;
      auto text = read_optional_string(*it);
      if (!text) return Failure(text.error());
      options.destination(format.format) = std::move(*text);
    }
    return options;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    // Checked before any element is read: it keeps i at 3 or less below, and so i - 1 within the
    // three entries of kArrayFormats.
    if (n > 4) {
      return Failure("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    }
    // Elements are read in order, so a wrong element is reported before a short length.
    if (n >= 1) {
      auto path = read_string(value[0]);
      if (!path) return Failure(path.error());
      options.libraryPath = std::move(*path);
    }
    for (std::size_t i = 1; i < n; ++i) {
      auto text = read_optional_string(value[i]);
      if (!text) return Failure(text.error());
      options.destination(kArrayFormats[i - 1]) = std::move(*text);
    }
    // Only exactly four elements pass. [5] has already failed above on its type, while ["/a"]
    // reaches this and fails with length 1. The array form carries no scope, so it means system.
    if (n < 4) {
      return Failure("invalid length " + std::to_string(n) +
                     ", expected struct InstallOptions with 4 elements");
    }
    return options;
  }
  return Failure(invalid_type(value, "struct InstallOptions"));
}

std::string_view embedded_info_json() {
  // The length is the distance between the two symbols, so the text needs no terminating NUL.
  return {harmoloom_info_json,
          static_cast<std::size_t>(harmoloom_info_json_end - harmoloom_info_json)};
}

Result<InstallerInfo> installer_info(std::string_view text) {
  const std::string prefix = "installerContent/info.json is invalid: ";
  json root;
  DuplicateKeySax sax(root);
  // Strict parsing: only blanks, tabs, line feeds and carriage returns may follow the value.
  json::sax_parse(text, &sax, json::input_format_t::json, true);
  // Must come before the other checks: after a syntax error root may hold only part of the
  // document. The result of sax_parse is not looked at, as error_ tells the same.
  if (sax.error_) {
    std::string what = *sax.error_;
    // The reader's own words, without its internal exception id.
    if (auto pos = what.find("] ");
        what.starts_with("[json.exception.") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return Failure(prefix + what);
  }
  if (sax.duplicate_) {
    return Failure(prefix + "duplicate field `" + sax.duplicate_->first + "` at " +
                   position_after_key(text, sax.duplicate_->second));
  }
  if (!root.is_object()) {
    return Failure(prefix + invalid_type(root, "struct InstallerInfo") + " at " +
                   position_at_end(text));
  }
  InstallerInfo info;
  // Both fields are required, and company is looked up first, so it is the one named when both are
  // missing. Later defaults are built from these two.
  for (auto [key, field] : {std::pair{"company", &InstallerInfo::company},
                            std::pair{"product", &InstallerInfo::product}}) {
    auto it = root.find(key);
    if (it == root.end()) {
      return Failure(prefix + "missing field `" + key + "` at " + position_at_end(text));
    }
    auto value = read_string(*it);
    if (!value) return Failure(prefix + value.error());
    info.*field = std::move(*value);
  }
  for (auto [key, field] : {std::pair{"executable", &InstallerInfo::executable},
                            std::pair{"bundleIdentifier", &InstallerInfo::bundleIdentifier},
                            std::pair{"libraryFolder", &InstallerInfo::libraryFolder}}) {
    auto it = root.find(key);
    if (it == root.end()) continue;
    auto value = read_string(*it);
    // An empty text is refused because emptiness marks a field as left out in the defaults below.
    // Null is refused too, as not being a string; leaving the key out is the way to get the
    // default.
    if (!value || value->empty()) {
      return Failure(prefix + "field `" + key +
                     "`: " + (value ? std::string("must not be empty") : value.error()));
    }
    info.*field = std::move(*value);
  }
  // Runs after all fields are read, so a given value wins. Company "Acme" and product "Widget"
  // alone give "com.Acme.WidgetInstaller" and "/Users/Shared/Acme/Widget".
  if (info.executable.empty()) info.executable = info.product;
  if (info.bundleIdentifier.empty()) {
    info.bundleIdentifier = "com." + info.company + "." + info.product + "Installer";
  }
  if (info.libraryFolder.empty()) {
    info.libraryFolder = "/Users/Shared/" + info.company + "/" + info.product;
  }
  return info;
}

// Follows the final bundle identifier, so a file that sets its own changes the package's as well.
std::string package_identifier(const InstallerInfo& info) { return info.bundleIdentifier + ".pkg"; }

}  // namespace harmoloom
