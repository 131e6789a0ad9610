// The GTK backend's factory: the GtkApplication keyed by the application identifier, and the
// facilities set up on it before the loop runs.
#include <algorithm>
#include <memory>

#include "platform/gtk/gtk_app.hpp"

namespace ostrel::gtk {
namespace {

class GtkBackend final : public fw::Backend {
 public:
  Result<fw::Built> build(fw::Assembly assembly, std::shared_ptr<fw::StateRegistry> states,
                          fw::BuildContext context) override {
    const std::string id = context.identifier;
    if (!g_application_id_is_valid(id.c_str())) {
      return make_error("\"" + id + "\" is not a valid application identifier");
    }
    // Groups the windows and names the web engine's data folders after the identifier.
    g_set_prgname(id.c_str());
    g_set_application_name(context.product_name.c_str());

    // Without an instance guard every start is a first one.
    const bool guarded =
        std::find(assembly.facilities.begin(), assembly.facilities.end(),
                  fw::Assembly::Facility::instance_guard) != assembly.facilities.end();
    GtkApplication* application = gtk_application_new(
        id.c_str(),
        guarded ? G_APPLICATION_HANDLES_COMMAND_LINE
                : GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
    auto app = std::make_unique<GtkShellApp>(std::move(assembly), std::move(states),
                                             std::move(context), application);
    auto first = app->set_up_facilities();
    if (!first) return first.error();
    if (!*first) return fw::Built{};
    return fw::Built{std::move(app)};
  }
};

}  // namespace
}  // namespace ostrel::gtk

namespace ostrel::fw {
std::unique_ptr<Backend> make_platform_backend() {
  return std::make_unique<gtk::GtkBackend>();
}
}  // namespace ostrel::fw
