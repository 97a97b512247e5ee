// The controllers' "show" answers: the CLI layout the service's rules file
// is written for. Every line ends with carriage return and line feed; table
// rows are longer than 32 characters; continuation lines are indented so that
// the words of two lines never run together when the line ends are removed.
#pragma once

#include <string>

#include "array_model.h"

namespace zov::sim {

// "show this" / "show other": serial, firmware, SCSI mode, failover mode,
// command console LUN, host ports, cache.
std::string show_controller(const Subsystem& s, bool other, bool full);

// "show device" / "show dev full"; "No devices" when there is none.
std::string show_devices(const Subsystem& s, bool full);
// "show units" / "show units full"; "No LUNs" when there is none.
std::string show_units(const Subsystem& s, bool full);
// "show conn"; "No connections" when there is none.
std::string show_connections(const Subsystem& s);
// "show mirrorsets" etc.: every storageset of `type` ("" for all).
std::string show_storagesets(const Subsystem& s, const std::string& type, double now);

// "show NAME" for a disk, unit, storageset or connection.
std::string show_disk(const Subsystem& s, const Disk& disk);
std::string show_unit(const Subsystem& s, const Unit& unit);
std::string show_container(const Subsystem& s, const Container& container, double now);
std::string show_connection(const Subsystem& s, const Connection& connection);

// A WWID as the controller prints it: four dash-separated groups of four.
std::string wwid_text(const std::string& hex16);

}  // namespace zov::sim
