// The command surface: argument reading, dispatch by name, and the product information reader.
#include "window/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "engine/install_record.hpp"
#include "engine/product.hpp"
#include "engine/records.hpp"
#include "shell/event_loop.hpp"
#include "test_paths.hpp"
#include "test_support.hpp"

using harmoloom::InstallOptions;
using nlohmann::json;

namespace {

struct Answer {
  bool ok = false;
  std::string payload;  // JSON text of the value, or the failure text
};

// Calls the handler as the bridge would and collects the one answer.
struct Call {
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  bool handled = false;

  Call(std::string name, json args, const shell::AppHandle& app) {
    shell::Invoke invoke{std::move(name), std::move(args),
                         shell::Reply([this](bool ok, std::string payload) {
                           promise.set_value({ok, std::move(payload)});
                         }),
                         "main"};
    handled = harmoloom::handle_command(invoke, app);
  }
  Answer get() { return future.get(); }
};

struct OptionsCase {
  const char* name;
  const char* input;
  // Either the fields read, as a JSON text of the record with absent fields left out, or the error.
  const char* expected;
  bool ok;
};

json record(const InstallOptions& o) {
  json j = {{"libraryPath", o.libraryPath}};
  for (const auto& format : harmoloom::plugin_formats()) {
    if (const auto& folder = o.destination(format.format)) j[format.request_key] = *folder;
  }
  if (o.scope == harmoloom::InstallScope::user) j["scope"] = "user";
  return j;
}

}  // namespace

TEST(InstallOptionsReading, ObjectsArraysAndRefusals) {
  const OptionsCase cases[] = {
      {"library only", R"({"libraryPath":"/L"})", R"({"libraryPath":"/L"})", true},
      {"all four", R"({"libraryPath":"/L","vst3Path":"/V","auPath":"/A","aaxPath":"/X"})",
       R"({"libraryPath":"/L","vst3Path":"/V","auPath":"/A","aaxPath":"/X"})", true},
      {"a format by its key", R"({"libraryPath":"/L","clapPath":"/C"})",
       R"({"libraryPath":"/L","clapPath":"/C"})", true},
      {"for this user", R"({"libraryPath":"/L","scope":"user"})",
       R"({"libraryPath":"/L","scope":"user"})", true},
      {"for all users, said or not", R"({"libraryPath":"/L","scope":"system"})",
       R"({"libraryPath":"/L"})", true},
      {"null scope", R"({"libraryPath":"/L","scope":null})", R"({"libraryPath":"/L"})", true},
      {"unknown scope", R"({"libraryPath":"/L","scope":"everyone"})",
       "unknown variant `everyone`, expected `system` or `user`", false},
      {"scope of another type", R"({"libraryPath":"/L","scope":1})",
       "unknown variant integer `1`, expected `system` or `user`", false},
      {"null means absent", R"({"libraryPath":"/L","vst3Path":null})", R"({"libraryPath":"/L"})",
       true},
      {"unknown key ignored", R"({"libraryPath":"/L","colour":"blue"})", R"({"libraryPath":"/L"})",
       true},
      {"later duplicate wins", R"({"libraryPath":"/a","libraryPath":"/b"})",
       R"({"libraryPath":"/b"})", true},
      {"texts taken as they come", R"({"libraryPath":"","auPath":" rel/ "})",
       R"({"libraryPath":"","auPath":" rel/ "})", true},
      {"empty object", "{}", "missing field `libraryPath`", false},
      {"library null", R"({"libraryPath":null})", "invalid type: null, expected a string", false},
      {"library number", R"({"libraryPath":5})", "invalid type: integer `5`, expected a string",
       false},
      {"vst3 number", R"({"libraryPath":"/L","vst3Path":1.5})",
       "invalid type: floating point `1.5`, expected a string", false},
      {"au boolean", R"({"libraryPath":"/L","auPath":true})",
       "invalid type: boolean `true`, expected a string", false},
      {"array of four", R"(["/L",null,"/A",null])", R"({"libraryPath":"/L","auPath":"/A"})", true},
      {"array too short", R"(["/L","/V"])",
       "invalid length 2, expected struct InstallOptions with 4 elements", false},
      {"empty array", "[]", "invalid length 0, expected struct InstallOptions with 4 elements",
       false},
      {"array too long", R"(["/L",null,null,null,null])",
       "invalid length 5, expected fewer elements in array", false},
      {"array wrong element", R"([1,null,null,null])",
       "invalid type: integer `1`, expected a string", false},
      {"string", R"("x")", "invalid type: string \"x\", expected struct InstallOptions", false},
      {"null", "null", "invalid type: null, expected struct InstallOptions", false},
      {"number", "7", "invalid type: integer `7`, expected struct InstallOptions", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = harmoloom::read_install_options(json::parse(c.input));
    ASSERT_EQ(read.has_value(), c.ok) << (read ? record(*read).dump() : read.error());
    if (c.ok) {
      EXPECT_EQ(record(*read), json::parse(c.expected));
    } else {
      EXPECT_EQ(read.error(), c.expected);
    }
  }
}

TEST(InstallerInfo, EmbeddedFileReadsAndFaultsNameTheirPlace) {
  auto shipped = harmoloom::installer_info();
  ASSERT_TRUE(shipped) << shipped.error();
  // The file the build embeds, as the build read it.
  const auto file = nlohmann::json::parse(
      testing_support::read_file(std::filesystem::path(HARMOLOOM_INFO_JSON_FILE)));
  EXPECT_EQ(shipped->company, file.at("company").get<std::string>());
  EXPECT_EQ(shipped->product, file.at("product").get<std::string>());
  // Embedded byte for byte, a trailing line feed or none.
  EXPECT_EQ(harmoloom::embedded_info_json(),
            testing_support::read_file(std::filesystem::path(HARMOLOOM_INFO_JSON_FILE)));

  auto ok = harmoloom::installer_info("{\"company\":\"C\",\"product\":\"P\",\"x\":[1]}\r\n\t ");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->product, "P");

  struct Fault {
    const char* name;
    const char* text;
    const char* contains;
  };
  const Fault faults[] = {
      {"duplicate key", "{\n  \"company\": \"A\",\n  \"company\": \"B\",\n  \"product\": \"P\"\n}",
       "duplicate field `company` at line 3 column 12"},
      {"trailing text", "{\"company\":\"C\",\"product\":\"P\"} x", "line 1, column 31"},
      {"missing product", "{\"company\":\"C\"}", "missing field `product`"},
      {"wrong type", "{\"company\":1,\"product\":\"P\"}", "invalid type: integer `1`"},
      {"not an object", "[]", "invalid type: sequence, expected struct InstallerInfo"},
      {"empty", "", "line 1, column 1"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    auto r = harmoloom::installer_info(f.text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("installerContent/info.json is invalid: ")) << r.error();
    EXPECT_NE(r.error().find(f.contains), std::string::npos) << r.error();
  }
}

class Dispatch : public ::testing::Test {
 protected:
  std::shared_ptr<shell::EventLoop> loop = shell::EventLoop::create();
  shell::AppHandle app{loop};
  testing_support::TempDir home;
  testing_support::ScopedEnv home_env{"HOME", home.path().string()};
};

TEST_F(Dispatch, AnswersByExactNameAndRefusesArguments) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool handled;
    bool ok;
    const char* payload;
  };
  const Case cases[] = {
      {"library path without link file", "get_default_library_path", "{}", true, true, "null"},
      {"check without formats", "check_existing_plugins", R"({"options":{"libraryPath":"/L"}})",
       true, true, "false"},
      {"check with empty options", "check_existing_plugins", R"({"options":{}})", true, false,
       "invalid args `options` for command `check_existing_plugins`: missing field `libraryPath`"},
      {"check with numeric vst3", "check_existing_plugins",
       R"({"options":{"libraryPath":"/L","vst3Path":3}})", true, false,
       "invalid args `options` for command `check_existing_plugins`: invalid type: integer `3`, "
       "expected a string"},
      {"check without options", "check_existing_plugins", "{}", true, false,
       "invalid args `options` for command `check_existing_plugins`: command "
       "check_existing_plugins missing required key options"},
      {"inspect with empty options", "inspect_installation", R"({"options":{}})", true, false,
       "invalid args `options` for command `inspect_installation`: missing field `libraryPath`"},
      {"inspect without options", "inspect_installation", "{}", true, false,
       "invalid args `options` for command `inspect_installation`: command inspect_installation "
       "missing required key options"},
      {"icon without folder", "fix_aax_icon", "{}", true, false,
       "invalid args `folderPath` for command `fix_aax_icon`: command fix_aax_icon missing "
       "required key folderPath"},
      {"icon with numeric folder", "fix_aax_icon", R"({"folderPath":1})", true, false,
       "invalid args `folderPath` for command `fix_aax_icon`: invalid type: integer `1`, "
       "expected a string"},
      {"icon with a missing folder", "fix_aax_icon", R"({"folderPath":"/no/such/folder"})", true,
       true, "null"},
      {"installer_info is not a command", "installer_info", "{}", false, false, ""},
      {"case matters", "Get_default_library_path", "{}", false, false, ""},
      {"prefix of a name", "fix_aax", "{}", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call(c.command, json::parse(c.args), app);
    ASSERT_EQ(call.handled, c.handled);
    auto answer = call.get();
    if (!c.handled) {
      // A declined call is left to the bridge; the handler must not have answered it itself.
      EXPECT_EQ(answer.payload, "The call was dropped without an answer");
      continue;
    }
    EXPECT_EQ(answer.ok, c.ok) << answer.payload;
    EXPECT_EQ(answer.payload, c.payload);
  }
}

TEST_F(Dispatch, InspectInstallationAnswersAtOnceWithTheReading) {
  testing_support::TempDir folders;
  const json args = {
      {"options", {{"libraryPath", "/L"}, {"auPath", (folders / "Components").string()}}}};
  Call call("inspect_installation", args, app);
  ASSERT_TRUE(call.handled);
  // Answered inside the handler, before any turn of the loop.
  ASSERT_EQ(call.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto answer = call.get();
  ASSERT_TRUE(answer.ok) << answer.payload;
  const json reading = json::parse(answer.payload);
  EXPECT_EQ(reading["payloadVersion"], harmoloom::installer_version());
  EXPECT_EQ(reading["formats"],
            json::array(
                {{{"format", "au"},
                  {"bundlePath", (folders / "Components" /
                                  testing_support::bundle_name(harmoloom::PluginFormat::AudioUnit))
                                     .string()},
                  {"installed", false},
                  {"installedVersion", nullptr},
                  {"payloadVersion", harmoloom::installer_version()},
                  {"comparison", "notInstalled"}}}));
  EXPECT_TRUE(reading["hostsRunning"].is_array());
  EXPECT_FALSE(reading["space"].empty());
  EXPECT_EQ(reading["strays"], json::array());
}

// The page's one source of names, folders and formats: the product information and the formats
// the payload holds, each with its folder for all users and, where hosts look there, the user's.
TEST_F(Dispatch, InstallerInfoIsTheProductAndThePayloadsFormats) {
  Call call("get_installer_info", json::object(), app);
  ASSERT_TRUE(call.handled);
  ASSERT_EQ(call.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto answer = call.get();
  ASSERT_TRUE(answer.ok) << answer.payload;
  const json got = json::parse(answer.payload);
  const auto& info = harmoloom::product_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(got["product"], info->product);
  EXPECT_EQ(got["company"], info->company);
  EXPECT_EQ(got["version"], harmoloom::installer_version());
  EXPECT_EQ(got["libraryFolder"], info->libraryFolder);
  const auto formats = harmoloom::payload_formats();
  ASSERT_EQ(got["formats"].size(), formats.size());
  ASSERT_FALSE(formats.empty());
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const auto& format = formats[i];
    SCOPED_TRACE(std::string(format.key));
    const json user = format.user_folder.empty()
                          ? json(nullptr)
                          : json((home / std::string(format.user_folder)).string());
    EXPECT_EQ(got["formats"][i],
              json({{"key", format.key},
                    {"label", format.label},
                    {"longLabel", format.long_label},
                    {"requestKey", format.request_key},
                    {"folders", {{"system", format.system_folder}, {"user", user}}}}));
  }
}

// The page learns every name from the answer above: a maker's build shows nothing of the sample.
TEST(PageSources, NameNoProductCompanyOrPluginFolder) {
  const auto& info = harmoloom::product_info();
  ASSERT_TRUE(info);
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<std::string> names{lower(info->product), lower(info->company)};
  for (const auto& format : harmoloom::plugin_formats()) {
    names.emplace_back(lower(std::string(format.system_folder)));
  }
  const std::filesystem::path ui = std::filesystem::path(HARMOLOOM_SOURCE_DIR) / "ui";
  std::size_t files = 0;
  for (const auto* folder : {"src", "static"}) {
    if (!std::filesystem::exists(ui / folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui / folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string text =
          lower(entry.path().filename().string() + "\n" + testing_support::read_file(entry.path()));
      for (const auto& name : names) {
        EXPECT_EQ(text.find(name), std::string::npos) << entry.path() << " names " << name;
      }
    }
  }
  EXPECT_GT(files, 10u);
}

TEST_F(Dispatch, InstallAnswersFromItsOwnTaskAfterTheHandlerReturned) {
  Call call("install_plugins", json::parse(R"({"options":[]})"), app);
  EXPECT_TRUE(call.handled);
  auto answer = call.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload,
            "invalid args `options` for command `install_plugins`: invalid length 0, expected "
            "struct InstallOptions with 4 elements");
}

TEST_F(Dispatch, UninstallAndVerifyAnswerFromTheirOwnTasks) {
  // Both read the machine's own install record; with one there, this test would act on it.
  auto info = harmoloom::installer_info();
  ASSERT_TRUE(info);
  if (std::filesystem::exists(harmoloom::install_record_path(*info))) {
    GTEST_SKIP() << "this machine has an install record of its own";
  }
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool ok;
    const char* payload;
  };
  const Case cases[] = {
      {"verify without a record", "verify_installation", "{}", true, "null"},
      {"uninstall without options", "uninstall_plugins", "{}", false,
       "invalid args `options` for command `uninstall_plugins`: command uninstall_plugins missing "
       "required key options"},
      {"uninstall with wrong options", "uninstall_plugins", R"({"options":{"libraryPath":1}})",
       false,
       "invalid args `options` for command `uninstall_plugins`: invalid type: integer `1`, "
       "expected a string"},
      // Nothing installed where the options point and no record: nothing to do, no prompt.
      {"uninstall with nothing installed", "uninstall_plugins",
       R"({"options":{"libraryPath":"/L","vst3Path":"/no/such/folder"}})", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call(c.command, json::parse(c.args), app);
    ASSERT_TRUE(call.handled);
    auto answer = call.get();
    EXPECT_EQ(answer.ok, c.ok) << answer.payload;
    EXPECT_EQ(answer.payload, c.payload);
  }
}
