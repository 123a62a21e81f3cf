// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <vector>

#include "run/options.h"
#include "track/timeshift.h"

enum class TReportFormat { Csv, Json };

// Everything a command line chooses; the command line reads no stored options.
struct TCommandLine {
  std::vector<std::string> GpxFiles;
  std::vector<std::string> Inputs;  // photos and folders, as given
  TTimeZoneOptions Zone;            // local time unless --zone AREA/CITY or --offset
  TMatchOptions Match;
  bool DryRun = false;
  std::string Report;               // empty: none; "-": standard output
  TReportFormat Format = TReportFormat::Csv;
  bool OverwriteGps = false;
  bool WriteProtected = false;
  bool Recursive = false;
  bool Quiet = false;
  bool Verbose = false;
  bool Help = false;
  bool Version = false;
};

// Reads the arguments (without the program name); false with a one-line reason for a usage
// error. Arguments are taken as the bytes given, whatever their encoding.
bool ParseCommandLine(const std::vector<std::string>& arguments, TCommandLine& line, std::string& error);

// What --help prints.
extern const char HelpText[];
