// The entry operation and the pieces it is made of: assembly, setup routine, second-launch
// callback and run-event handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "config/build_config.hpp"
#include "framework/assembly.hpp"

namespace ostrel {

// Registers the facilities, state, command and hooks, in their fixed order.
fw::AppBuilder assemble(const BuildConfig& config);

// Runs once on the event-loop thread when the loop is ready.
Status setup_app(fw::App& app);

void on_second_launch(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_run_event(fw::App& app, fw::RunEvent event);

// What the backend needs of the build: identity, permissions, icon, trusted test hosts.
fw::BuildContext build_context(const BuildConfig& config);

// Builds what was assembled on `backend` and runs it to its end, on the calling (main) thread.
// Returns the status the process is to end with: 0 after handing a second start over, the status
// asked for at exit, or a failure status once the reason the application could not be built or
// set up has been written. Ends nothing itself.
int run_to_end(fw::Backend& backend, fw::Assembly assembly,
               std::shared_ptr<fw::StateRegistry> states, fw::BuildContext context);

// Builds what `builder` registered on `backend`, runs it, then ends the process with the status
// run_to_end gives: the one place where the process ends, safe whatever other threads are doing.
[[noreturn]] void run_app(fw::Backend& backend, fw::AppBuilder builder, fw::BuildContext context);

// The program's entry, on the backend the program chose: never returns.
[[noreturn]] void run(fw::Backend& backend);

}  // namespace ostrel
