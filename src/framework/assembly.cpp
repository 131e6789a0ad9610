#include "framework/assembly.hpp"

namespace ostrel::fw {

AppBuilder& AppBuilder::instance_guard(SecondLaunchHandler handler) {
  assembly_.facilities.push_back(Assembly::Facility::instance_guard);
  assembly_.on_second_launch = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::notification_facility() {
  assembly_.facilities.push_back(Assembly::Facility::notification);
  return *this;
}

AppBuilder& AppBuilder::updater_facility(std::function<Status()> initialise) {
  assembly_.facilities.push_back(Assembly::Facility::updater);
  assembly_.initialise_updater = std::move(initialise);
  return *this;
}

AppBuilder& AppBuilder::command(std::string name, std::vector<ArgSpec> args,
                                CommandHandler handler) {
  assembly_.commands.emplace_back(std::move(name), Command{std::move(args), std::move(handler)});
  return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuEventHandler handler) {
  assembly_.on_menu_event = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  assembly_.on_window_event = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  assembly_.setup = std::move(hook);
  return *this;
}

std::vector<std::pair<std::string, Command>> facility_commands(const Assembly& assembly) {
  std::vector<std::pair<std::string, Command>> commands;
  for (auto facility : assembly.facilities) {
    if (facility == Assembly::Facility::notification) {
      // Notifications need no user grant on this platform: the answer is always yes.
      commands.emplace_back("notification|is_permission_granted",
                            Command{{}, [](App&, const nlohmann::json&) -> CommandResult {
                                      return nlohmann::json(true);
                                    }});
    }
  }
  return commands;
}

std::pair<Assembly, std::shared_ptr<StateRegistry>> AppBuilder::take() {
  return {std::move(assembly_), std::move(states_)};
}

Result<bool> set_up_facilities(const Assembly& assembly, const FacilitySetUp& backend) {
  for (const auto facility : assembly.facilities) {
    switch (facility) {
      case Assembly::Facility::instance_guard:
        if (backend.guard_instance) {
          if (auto first = backend.guard_instance(); !first || !*first) return first;
        }
        break;
      case Assembly::Facility::updater:
        if (assembly.initialise_updater) {
          if (auto status = assembly.initialise_updater(); !status) return status.error();
        }
        break;
      case Assembly::Facility::notification:
        if (backend.notifications) backend.notifications();
        break;
    }
  }
  return true;
}

std::unique_ptr<CommandRouter> make_command_router(const Assembly& assembly,
                                                   const BuildContext& context) {
  auto commands = assembly.commands;
  for (auto& facility_command : facility_commands(assembly)) {
    commands.push_back(std::move(facility_command));
  }
  return std::make_unique<CommandRouter>(context.access, std::move(commands),
                                         CommandRouter::kDefaultWorkers, context.name_thread,
                                         context.page_call_bounds);
}

}  // namespace ostrel::fw
