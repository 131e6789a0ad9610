#include "app_windows/window_loads.hpp"

#include <algorithm>
#include <cstdio>

#include "app_windows/url_predicates.hpp"
#include "common/log.hpp"
#include "url/url.hpp"

namespace ostrel::app_windows {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstDelay = 2s;
constexpr std::chrono::milliseconds kLongestDelay = 60s;

bool is_ostrel_page(std::string_view url, std::string_view ostrel_domain) {
  auto parsed = url::parse(url);
  return parsed && is_ostrel_url(*parsed, ostrel_domain);
}

std::string seconds(std::chrono::milliseconds delay) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(delay.count()) / 1000.0);
  return text;
}

std::string_view kind_name(fw::EngineProcessEndKind kind) {
  switch (kind) {
    case fw::EngineProcessEndKind::crashed:
      return "crashed";
    case fw::EngineProcessEndKind::memory_limit:
      return "over its memory limit";
    case fw::EngineProcessEndKind::unresponsive:
      return "unresponsive";
  }
  return "crashed";
}

std::string why(const fw::EngineProcessEnd& end) {
  std::string text(kind_name(end.kind));
  if (!end.reason.empty()) text += ": " + end.reason;
  return text;
}

}  // namespace

bool is_gateway_failure(int http_status) {
  return http_status == 502 || http_status == 503 || http_status == 504;
}

bool is_retryable(const fw::LoadFailure& failure, std::string_view ostrel_domain) {
  return failure.kind == fw::LoadFailureKind::unreachable &&
         is_ostrel_page(failure.url, ostrel_domain);
}

std::chrono::milliseconds retry_delay(unsigned attempt, double jitter) {
  std::chrono::milliseconds delay = kFirstDelay;
  for (unsigned i = 0; i < attempt && delay < kLongestDelay; ++i) delay *= 2;
  delay = std::min(delay, kLongestDelay);
  const double off = std::clamp(jitter, 0.0, 1.0) * 0.1 * static_cast<double>(delay.count());
  return delay - std::chrono::milliseconds(static_cast<std::int64_t>(off));
}

WindowLoads::WindowLoads(fw::App& app, std::string label, std::string ostrel_domain,
                         fw::PageLoadHook page_hook)
    : app_(app),
      label_(std::move(label)),
      ostrel_domain_(std::move(ostrel_domain)),
      page_hook_(std::move(page_hook)),
      random_(std::random_device{}()) {}

double WindowLoads::jitter() {
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

void WindowLoads::load_failed(const fw::LoadFailure& failure) {
  if (is_retryable(failure, ostrel_domain_)) {
    failed(failure.url, failure.reason.empty() ? "no answer" : failure.reason);
    return;
  }
  // A failure of our own try that is not the network's (a certificate, the user stopping it)
  // ends the schedule, as does a new navigation that stopped it.
  stop();
}

void WindowLoads::page_load(fw::Window& window, const fw::PageLoad& load) {
  if (load.stage == fw::PageLoad::Stage::started) {
    if (phase_ == Phase::reloading && own_start_expected_) {
      own_start_expected_ = false;
    } else if (phase_ != Phase::idle) {
      stop();  // a new navigation, or the user's reload: a try of its own
    }
  } else {
    if (load.http_status && is_gateway_failure(*load.http_status) &&
        is_ostrel_page(load.url, ostrel_domain_)) {
      // The gateway's page stays shown; it is no page of the application's.
      failed(load.url, "the gateway answered " + std::to_string(*load.http_status));
      return;
    }
    if (phase_ != Phase::idle) {
      log::info(load.url + " loaded again");
      stop();
    }
  }
  if (page_hook_) page_hook_(window, load);
}

void WindowLoads::engine_process_ended(fw::Window& window, const fw::EngineProcessEnd& end) {
  const auto now = app_.now();
  const bool again = last_process_end_ && now - *last_process_end_ < kProcessEndLoop;
  last_process_end_ = now;
  stop();
  if (!again) {
    quick_process_ends_ = 0;
    log::info("the web process of window " + label_ + " ended (" + why(end) +
              "), loading its page again");
    phase_ = Phase::reloading;
    own_start_expected_ = true;
    if (auto reloaded = window.reload(false); !reloaded) {
      log::error("could not reload window " + label_ + ": " + reloaded.error_text());
      stop();
    }
    return;
  }
  const auto delay = retry_delay(quick_process_ends_++, jitter());
  log::info("the web process of window " + label_ + " ended again within a minute (" + why(end) +
            "), loading its page again in " + seconds(delay));
  wait(delay);
}

void WindowLoads::network_back() {
  if (phase_ != Phase::waiting) return;
  // A new network: the schedule starts over should this try fail too.
  attempts_ = 0;
  try_now();
}

void WindowLoads::failed(const std::string& url, const std::string& reason) {
  const auto delay = retry_delay(attempts_, jitter());
  if (phase_ == Phase::idle) {
    log::info("could not load " + url + " (" + reason + "), trying again in " + seconds(delay) +
              " and when the network is back");
  }
  wait(delay);
}

void WindowLoads::wait(std::chrono::milliseconds delay) {
  if (timer_) app_.cancel_timer(*timer_);
  phase_ = Phase::waiting;
  own_start_expected_ = false;
  const std::uint64_t generation = ++timer_generation_;
  std::weak_ptr<WindowLoads> weak = weak_from_this();
  timer_ = app_.run_after(delay, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->timer_generation_ != generation) return;
    self->timer_.reset();
    self->try_now();
  });
}

void WindowLoads::try_now() {
  if (timer_) app_.cancel_timer(*timer_);
  timer_.reset();
  ++timer_generation_;
  auto window = app_.find_window(label_);
  if (!window) {
    stop();
    return;
  }
  ++attempts_;
  phase_ = Phase::reloading;
  own_start_expected_ = true;
  if (auto reloaded = window->reload(false); !reloaded) {
    log::error("could not reload window " + label_ + ": " + reloaded.error_text());
    stop();
  }
}

void WindowLoads::stop() {
  if (timer_) app_.cancel_timer(*timer_);
  timer_.reset();
  ++timer_generation_;
  phase_ = Phase::idle;
  attempts_ = 0;
  own_start_expected_ = false;
}

void WindowLoadsRegistry::add(const std::string& label, const std::shared_ptr<WindowLoads>& loads) {
  std::lock_guard lock(mutex_);
  windows_[label] = loads;
}

void WindowLoadsRegistry::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

void WindowLoadsRegistry::network_back() {
  std::vector<std::shared_ptr<WindowLoads>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, weak] : windows_) {
      if (auto loads = weak.lock()) live.push_back(std::move(loads));
    }
  }
  for (const auto& loads : live) loads->network_back();  // no lock held: they reload
}

void attach_window_loads(fw::App& app, fw::WindowSpec& spec, std::string_view ostrel_domain) {
  // The first window's build registers the registry and, with it, the watch on the network.
  if (app.states().manage(std::make_shared<WindowLoadsRegistry>())) {
    fw::App* handle = &app;
    app.on_network_back([handle] {
      if (auto registry = handle->state<WindowLoadsRegistry>()) registry->network_back();
    });
  }
  auto loads = std::make_shared<WindowLoads>(app, spec.entry.label, std::string(ostrel_domain),
                                             std::move(spec.on_page_load));
  auto policy = std::move(spec.on_load_failed);
  spec.on_load_failed = [policy, loads](const fw::LoadFailure& failure) {
    const auto decision = policy ? policy(failure) : fw::LoadFailureDecision::engine_default;
    loads->load_failed(failure);
    return decision;
  };
  spec.on_page_load = [loads](fw::Window& window, const fw::PageLoad& load) {
    loads->page_load(window, load);
  };
  spec.on_engine_process_ended = [loads](fw::Window& window, const fw::EngineProcessEnd& end) {
    loads->engine_process_ended(window, end);
  };
  app.state<WindowLoadsRegistry>()->add(spec.entry.label, loads);
}

void forget_window_loads(fw::App& app, const std::string& label) {
  if (auto registry = app.state<WindowLoadsRegistry>()) registry->forget(label);
}

}  // namespace ostrel::app_windows
