#include "framework/assembly.hpp"

namespace ostrel::fw {

AppBuilder& AppBuilder::instance_guard(SecondLaunchHandler handler) {
  assembly_.facilities.push_back(Assembly::Facility::instance_guard);
  assembly_.on_second_launch = std::move(handler);
  assembly_.registration_log.emplace_back("facility:instance-guard");
  return *this;
}

AppBuilder& AppBuilder::notification_facility() {
  assembly_.facilities.push_back(Assembly::Facility::notification);
  assembly_.registration_log.emplace_back("facility:notification");
  return *this;
}

AppBuilder& AppBuilder::dialog_facility() {
  assembly_.facilities.push_back(Assembly::Facility::dialog);
  assembly_.registration_log.emplace_back("facility:dialog");
  return *this;
}

AppBuilder& AppBuilder::process_facility() {
  assembly_.facilities.push_back(Assembly::Facility::process);
  assembly_.registration_log.emplace_back("facility:process");
  return *this;
}

AppBuilder& AppBuilder::updater_facility(std::optional<std::string> pubkey,
                                         std::function<Status()> initialise) {
  assembly_.facilities.push_back(Assembly::Facility::updater);
  assembly_.registration_log.emplace_back(pubkey ? "facility:updater+key" : "facility:updater");
  assembly_.updater_pubkey = std::move(pubkey);
  assembly_.initialise_updater = std::move(initialise);
  return *this;
}

AppBuilder& AppBuilder::command(std::string name, std::vector<ArgSpec> args,
                                CommandHandler handler) {
  assembly_.registration_log.emplace_back("command:" + name);
  assembly_.commands.emplace_back(std::move(name), Command{std::move(args), std::move(handler)});
  return *this;
}

AppBuilder& AppBuilder::on_menu_event(MenuEventHandler handler) {
  assembly_.on_menu_event = std::move(handler);
  assembly_.registration_log.emplace_back("hook:menu-event");
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  assembly_.on_window_event = std::move(handler);
  assembly_.registration_log.emplace_back("hook:window-event");
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  assembly_.setup = std::move(hook);
  assembly_.registration_log.emplace_back("hook:setup");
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

}  // namespace ostrel::fw
