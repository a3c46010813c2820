/*
 * Feeds the page state with inspections while a server exists and with a status look that
 * reschedules itself from Open until Close.
 */
#include "web/station_page_sink.h"

#include <stdexcept>

StationPageSink::StationPageSink(StationPageSettings settings, std::string station, StationThread& thread,
                                 StatusNow status)
    : settings_(std::move(settings)), thread_(thread), status_(std::move(status)), state_(std::move(station)) {}

StationPageSink::~StationPageSink() { Close(); }

void StationPageSink::Open(const StationWarn& warn) {
  try {
    server_ = std::make_unique<StationPageServer>(settings_, state_);
  } catch (const std::runtime_error& failure) {
    warn({"ステーションページを開始できませんでした。\n計測は続けます。",
          std::string("station page: ") + failure.what()});
    return;
  }
  *open_ = true;
  ShowStatus();
}

void StationPageSink::Inspected(const Inspection& inspection) {
  if (server_) state_.Publish(inspection);
}

void StationPageSink::Close() {
  *open_ = false;
  server_.reset();
}

void StationPageSink::ShowStatus() {
  state_.SetStatus(status_());
  // A look still queued when the sink is destroyed finds the weak pointer expired, and one queued
  // at Close finds false, so neither touches this and the chain ends.
  thread_.PostAfter(kStatusInterval, [this, open = std::weak_ptr<bool>(open_)] {
    if (const auto standing = open.lock(); standing && *standing) ShowStatus();
  });
}
