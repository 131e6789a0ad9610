// The entry operation and the pieces it is made of: assembly, setup routine, second-launch
// callback and run-event handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/assembly.hpp"
#include "config/build_config.hpp"

namespace ostrel {

// Registers the facilities, state, command and hooks, in their fixed order.
fw::AppBuilder assemble(const BuildConfig& config);

// Runs once on the event-loop thread when the loop is ready.
Status setup_app(fw::App& app);

void on_second_launch(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_run_event(fw::App& app, fw::RunEvent event);

// A system result code as unsigned 32-bit lower-case hexadecimal: "0x80070057".
std::string hresult_text(std::int32_t code);

// What the backend needs of the build: identity, permissions, icon, trusted test hosts.
fw::BuildContext build_context(const BuildConfig& config);

// Assembles, builds and runs the application on `backend`; ends the process.
[[noreturn]] void run_app(fw::Backend& backend);

// The program's entry: never returns.
[[noreturn]] void run();

}  // namespace ostrel
