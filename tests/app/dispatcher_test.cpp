/*
 * Sends named requests with JSON arguments through a dispatcher and checks the text, the error or
 * the thread of the answer that comes back. A request goes in through `handle`; the matching body
 * runs on the calling thread or on a pool thread, and its result reaches the reply callback, where
 * `Answer` turns it into a future the test can wait on. Some tests install the real bodies with
 * `register_commands`, others add small bodies of their own under real command names. Within a
 * fixture test the settings, the cancel flag and the engine slot are shared between calls, so the
 * order of the steps matters, and locks are poisoned last.
 */
#include "app/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <set>

#include "app/command_table.h"
#include "config/atomic_save.h"
#include "config/settings_file.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

using ::testing::HasSubstr;

// Collects one answer and lets the test wait for it.
struct Answer {
  // Must stay above `future`: members are initialised in declaration order, and `future` is taken
  // from this promise.
  std::promise<Result<std::string>> promise;
  std::future<Result<std::string>> future = promise.get_future();
  // Written before the promise is set, so it may be read without a lock once the future is ready.
  std::thread::id thread;
  // The callback keeps a pointer to this object, so the Answer must stay at its address until the
  // reply has run. A second reply would throw, because a promise takes its value once.
  handles::CommandReply reply() {
    return [this](Result<std::string> r) {
      thread = std::this_thread::get_id();
      promise.set_value(std::move(r));
    };
  }
  Result<std::string> get() {
    // The time limit turns a lost reply into a failed expectation instead of a test run that
    // hangs.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return fail("no answer");
    }
    // Moves the result out and leaves the future empty, so a test can take each answer once.
    return future.get();
  }
};

// The default arguments are an empty object, which means that every key a body requires counts as
// missing.
handles::CommandRequest req(std::string name, std::string args = "{}") {
  handles::CommandRequest r;
  r.name = std::move(name);
  r.args_json = std::move(args);
  return r;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Declared first so that the temporary home is there before `build_app_state` runs and goes away
  // after the other members.
  testing::TempHome home_;
  // `dispatcher_` is built from `*pool_` and `state_`, so both have to be declared above it.
  std::unique_ptr<runtime::WorkerPool> pool_ = runtime::make_task_pool();
  std::shared_ptr<app::AppState> state_ = app::build_app_state().state;
  app::Dispatcher dispatcher_{*pool_, state_, handles::AppHandle{}};

  // Blocks until the answer is there, which makes commands that run on the pool look like plain
  // function calls to the tests.
  Result<std::string> call(handles::CommandRequest request) {
    Answer answer;
    dispatcher_.handle(std::move(request), answer.reply());
    return answer.get();
  }
};

// Names match exactly: another case, a trailing space or an extra suffix each make a different,
// unknown name.
TEST_F(DispatcherTest, UnknownAndUnregisteredNamesAreNotFound) {
  app::register_commands(dispatcher_);
  for (const char* name :
       {"Get_settings", "get_settings ", "no_such_command", "list_render_jobs_x"}) {
    EXPECT_EQ(call(req(name)).error(), fmt::format("Command {} not found", name));
  }
  // A table name without a body answers like an unknown one.
  for (const app::CommandSpec& spec : app::command_table()) {
    // One row without a body is enough, hence the break below; if each row has a body there is
    // nothing to check here.
    if (spec.body != nullptr) continue;
    const std::string name(spec.name);
    ASSERT_FALSE(dispatcher_.has(name));
    EXPECT_EQ(call(req(name.c_str())).error(), "Command " + name + " not found");
    break;
  }
}

TEST_F(DispatcherTest, SyncBodiesAnswerOnTheCallingThreadTasksLater) {
  std::promise<void> release;
  // A shared future can be copied into the body's closure and waited on from several threads,
  // which a plain future does not allow.
  std::shared_future<void> released = release.get_future().share();
  dispatcher_.add("get_settings", app::CommandRuns::now,
                  [](app::CommandContext&) -> Result<std::string> { return std::string("1"); });
  dispatcher_.add("get_storage_choices", app::CommandRuns::task,
                  [released](app::CommandContext&) -> Result<std::string> {
                    released.wait();
                    return std::string("2");
                  });
  Answer sync;
  dispatcher_.handle(req("get_settings"), sync.reply());
  // A wait of zero seconds passes only if the reply ran before `handle` returned.
  ASSERT_EQ(sync.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(sync.thread == std::this_thread::get_id());
  EXPECT_EQ(sync.get().value(), "1");

  Answer task;
  dispatcher_.handle(req("get_storage_choices"), task.reply());  // returns at once
  // The body is still blocked on `released`, so no answer can be there yet. Had `handle` run it on
  // this thread, the test would never reach the `set_value` below.
  EXPECT_EQ(task.future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(task.get().value(), "2");
  // Read after `get()`, which guarantees that the pool thread has finished writing `thread`.
  EXPECT_TRUE(task.thread != std::this_thread::get_id());
}

// Scans and plans answer while long tasks hold every thread of the pool
// the task commands share (stalled downloads of engine archives, say).
TEST(DispatcherQuickTasks, AnswerWhileEveryTaskThreadIsHeld) {
  testing::TempHome home;
  // Two threads at most, so the three stalled installs below are more than enough to occupy the
  // pool: two can run and one has to wait.
  runtime::WorkerPool pool({.name = "blocking", .max_threads = 2});
  app::Dispatcher dispatcher(pool, app::build_app_state().state, handles::AppHandle{});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dispatcher.add("install_managed_engine", app::CommandRuns::task,
                 [released](app::CommandContext&) -> Result<std::string> {
                   released.wait();
                   return std::string("null");
                 });
  for (const char* name : {"get_storage_choices", "plan_models_move", "scan_stranded_models"})
    dispatcher.add(name, app::CommandRuns::task,
                   [](app::CommandContext&) -> Result<std::string> { return std::string("[]"); });
  // Held by pointer because each reply callback stores the address of its Answer, and a growing
  // vector would move the elements.
  std::vector<std::unique_ptr<Answer>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<Answer>());
    dispatcher.handle(req("install_managed_engine"), stalled.back()->reply());
  }
  // These calls must finish while the installs are still blocked. If they queued behind them,
  // `get()` would run into its time limit and the comparison would show "no answer".
  for (const char* name : {"get_storage_choices", "plan_models_move", "scan_stranded_models"}) {
    Answer quick;
    dispatcher.handle(req(name), quick.reply());
    EXPECT_EQ(quick.get().value_or("no answer"), "[]") << name;
  }
  // Has to come before the loop below, since the stalled bodies cannot answer until they are
  // released.
  release.set_value();
  for (auto& a : stalled) EXPECT_EQ(a->get().value_or("no answer"), "null");
}

// `ZTRY` leaves the body with the error of the first argument that cannot be read, so the order of
// the reads decides which message the caller sees.
TEST_F(DispatcherTest, ArgumentsReadInOrderFirstFailureWins) {
  // Atomic because one body runs on this thread and the other on a pool thread. It counts the
  // bodies that got past all their arguments.
  std::atomic<int> body_ran{0};
  dispatcher_.add("cancel_model_download", app::CommandRuns::now,
                  [&](app::CommandContext& c) -> Result<std::string> {
                    (void)ZTRY(c.args().text("filename"));
                    (void)ZTRY(c.args().text("subfolder"));
                    (void)ZTRY(c.args().boolean("deletePartial"));
                    ++body_ran;
                    return std::string("true");
                  });
  dispatcher_.add("plan_models_move", app::CommandRuns::task,
                  [&](app::CommandContext& c) -> Result<std::string> {
                    (void)ZTRY(c.state());
                    (void)ZTRY(c.args().text("newDir"));
                    ++body_ran;
                    return std::string("null");
                  });
  EXPECT_EQ(call(req("cancel_model_download")).error(),
            "invalid args `filename` for command `cancel_model_download`: command "
            "cancel_model_download missing required key filename");
  // `filename` is read without trouble, then the number 1 fails as a string. The missing
  // `deletePartial` is not reported because the body has already returned.
  EXPECT_EQ(call(req("cancel_model_download", R"({"filename":"a","subfolder":1})")).error(),
            "invalid args `subfolder` for command `cancel_model_download`: invalid type: integer "
            "`1`, expected a string");
  // The asynchronous command still answers its argument failure.
  EXPECT_EQ(call(req("plan_models_move", R"({"newdir":"/x"})")).error(),
            "invalid args `newDir` for command `plan_models_move`: command plan_models_move "
            "missing required key newDir");
  EXPECT_EQ(body_ran.load(), 0);
  // The unknown key `x` is ignored, and with the three known keys readable the counter goes from 0
  // to 1.
  EXPECT_EQ(call(req("cancel_model_download",
                     R"({"filename":"a","subfolder":"b","deletePartial":false,"x":[]})"))
                .value(),
            "true");
  EXPECT_EQ(body_ran.load(), 1);
}

// A failure outside a body's normal return still has to become an answer, or the front end would
// wait for a reply that never comes.
TEST_F(DispatcherTest, MissingStateAndThrowingBodiesStillAnswer) {
  app::Dispatcher bare(*pool_, nullptr, handles::AppHandle{});
  app::register_commands(bare);
  Answer answer;
  bare.handle(req("get_settings"), answer.reply());
  EXPECT_EQ(answer.get().error(), "state `state` is not registered for command `get_settings`");

  // The exception is thrown on a pool thread; the dispatcher has to catch it there and put its
  // `what()` text, "boom", into the error.
  dispatcher_.add(
      "run_pellum_doctor", app::CommandRuns::task,
      [](app::CommandContext&) -> Result<std::string> { throw std::runtime_error("boom"); });
  EXPECT_EQ(call(req("run_pellum_doctor")).error(), "Command run_pellum_doctor failed: boom");
}

TEST_F(DispatcherTest, RawBodyToCommandsWithAndWithoutKeys) {
  app::register_commands(dispatcher_);
  // `args_json` stays "{}" here, so it is the raw body that changes the wording of the error for
  // the command that reads a key.
  handles::CommandRequest raw = req("get_settings");
  raw.raw_body = std::vector<std::uint8_t>{'x'};
  EXPECT_TRUE(call(raw));  // reads no key
  handles::CommandRequest raw_update = req("update_settings");
  raw_update.raw_body = std::vector<std::uint8_t>{'x'};
  EXPECT_EQ(call(raw_update).error(),
            "invalid args `newSettings` for command `update_settings`: command update_settings "
            "expected a value for key newSettings but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, SettingsCommands) {
  app::register_commands(dispatcher_);
  // The doubled braces are fmt's escapes for single ones, so the argument text becomes
  // {"newSettings":<record>}.
  auto update = [&](const config::AppSettings& s) {
    return call(req("update_settings", fmt::format(R"({{"newSettings":{}}})",
                                                   config::write_app_settings_json(s).value())));
  };
  auto before = call(req("get_settings"));
  ASSERT_TRUE(before) << before.error();
  auto record = config::deserialize_app_settings(*before);
  ASSERT_TRUE(record);

  // The models folder is kept; everything else is taken and saved.
  config::AppSettings sent = *record;
  // Differs from the stored folder on purpose, to show that the command drops this field while it
  // takes the other two.
  sent.models_dir = "/elsewhere";
  sent.language = "en";
  sent.mcp_port = 20000;
  auto updated = update(sent);
  ASSERT_TRUE(updated) << updated.error();
  config::AppSettings expected = sent;
  expected.models_dir = record->models_dir;
  // The same record is checked in three places: the command's answer, the settings in memory and
  // the file on disk.
  EXPECT_EQ(config::deserialize_app_settings(*updated).value(), expected);
  EXPECT_EQ(config::deserialize_app_settings(call(req("get_settings")).value()).value(), expected);
  EXPECT_EQ(config::load_settings().settings, expected);

  // A bad record fails in the reader's words, without a position.
  EXPECT_EQ(call(req("update_settings", R"({"newSettings":{"modelsDir":"/m"}})")).error(),
            "invalid args `newSettings` for command `update_settings`: missing field `enginesDir`");

  // Folders must be full paths ("--x" would reach the engine as an option),
  // and neither the root nor in the kernel's pseudo file systems.
  for (const char* folder : {"/", "/proc/self", "/sys", "/dev/shm/x", "/run", "/./run/user/0",
                             "/var/run", "/run/media"}) {
    // Starts from the record that was just accepted, so the outputs folder is the only thing that
    // can be refused.
    config::AppSettings system = sent;
    system.outputs_dir = folder;
    EXPECT_EQ(
        update(system).error(),
        std::string("The outputs folder cannot be the root folder or lie in /proc, /sys, /dev or "
                    "/run: ") +
            folder);
  }
  // Nor among the system's programs and configuration, also through a link.
  const std::string usr_link = (home_.root() / "usr-link").string();
  // With this link, usr-link/out leads to /usr/out. The text of the path looks harmless, so the
  // refusal depends on following links.
  std::filesystem::create_directory_symlink("/usr", usr_link);
  for (const std::string& folder :
       {std::string("/etc"), std::string("/etc/zorvane"), std::string("/usr/share/out"),
        std::string("/bin"), std::string("/sbin/"), std::string("/lib/x"), std::string("/boot"),
        std::string("/home/../etc"), usr_link + "/out"}) {
    config::AppSettings system = sent;
    system.outputs_dir = folder;
    EXPECT_EQ(update(system).error(),
              "The outputs folder cannot lie in /etc, /usr, /bin, /sbin, /lib or /boot: " + folder);
  }
  for (const char* folder : {"--outputs", "relative/out", ""}) {
    config::AppSettings relative = sent;
    relative.outputs_dir = folder;
    EXPECT_EQ(update(relative).error(),
              std::string("The outputs folder must be a full path starting with \"/\": ") + folder);
  }
  // None of the refused updates above may have reached the file.
  EXPECT_EQ(config::load_settings().settings, expected);

  // A folder already stored is not checked again: a language change saves.
  {
    // Changes the settings in memory only. The inner scope gives the lock back before `update`
    // needs it.
    auto guard = state_->settings->lock();
    ASSERT_TRUE(guard);
    (*guard)->engines_dir = "engines";
  }
  // "engines" is not a full path and would be refused as a new value; it passes because it equals
  // what is stored.
  sent.engines_dir = "engines";
  sent.language = "de";
  auto kept = update(sent);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(config::deserialize_app_settings(*kept)->language, "de");
  // Puts the full path back, which counts as a change again and so has to pass the folder check.
  sent.engines_dir = expected.engines_dir;
  sent.language = "en";
  ASSERT_TRUE(update(sent));

  // A failed save leaves memory and file as they were.
  sent.language = "de";
  // Called on the spot so that the save fault covers this single update and is gone before the
  // next call.
  auto refused = [&] {
    config::ScopedSaveFault failing(config::settings_file_path(), EIO);
    return update(sent);
  }();
  ASSERT_FALSE(refused);
  EXPECT_EQ(config::deserialize_app_settings(call(req("get_settings")).value())->language, "en");

  // Comes last because calls that need the settings fail from here on.
  state_->settings->poison();
  EXPECT_EQ(call(req("get_settings")).error(), "Settings lock poisoned");
}

TEST_F(DispatcherTest, StateCommands) {
  app::register_commands(dispatcher_);
  EXPECT_EQ(call(req("cancel_models_relocation")).value(), "null");
  EXPECT_TRUE(state_->relocation_cancel->load());

  // This body reads no arguments, so text that is not JSON does no harm.
  auto telemetry = call(req("get_live_telemetry", "not even json"));
  ASSERT_TRUE(telemetry) << telemetry.error();
  EXPECT_THAT(*telemetry, HasSubstr(R"("activeEngineRunning":false})"));

  EXPECT_EQ(call(req("panic_release_resources")).value(), "false");  // empty slot
  // Sleeps far longer than the test should take, so an early end of the process can only come from
  // the kill.
  auto run = platform::spawn_in_new_job({.program = "sleep", .args = {"1000"}});
  ASSERT_TRUE(run);
  // The job moves into the runtime's slot while `run->first` stays here, which lets the test wait
  // for the process itself.
  state_->engine_runtime->set_engine_job(std::move(run->second));
  EXPECT_EQ(call(req("panic_release_resources")).value(), "true");
  EXPECT_TRUE(run->first.wait().has_value());  // the group was killed
  state_->engine_runtime->poison_job_lock_for_tests();
  EXPECT_EQ(call(req("panic_release_resources")).error(), "Lock poisoned");
}

}  // namespace
}  // namespace zorvane
