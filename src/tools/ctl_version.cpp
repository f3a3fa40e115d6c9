/*
 * Registers the version command, which rejects any argument and prints ProgramVersion's version
 * and build on one line.
 */
#include "tools/CtlCommand.h"

#include "app/TunoraGlobals.h"

TUNORACTL_COMMAND("version", "version", "print the program version and build",
                  [](const std::vector<std::string>& args) {
                      if (!args.empty())
                          throw ECtlUsage("version takes no arguments");
                      std::cout << "Tunora " << ProgramVersion.Version << " (build "
                                << ProgramVersion.Build << ")\n";
                      return 0;
                  });
