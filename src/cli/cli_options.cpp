/*
 * Builds the command-line parser with CLI11: six subcommands (list, update, install, restore,
 * check, status) share one CliOptions, each filling the fields its own options name, and each gets
 * its help footer from the texts below. ParseCliOptions parses once and reports through its return
 * value whether the program must end at once (help, version, a parse error) with the status given,
 * or go on with options.command set to the one subcommand given. The --keep-backups text is
 * collected raw during parsing and turned into a count only after parsing has succeeded.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

#include "cli/exit_codes.h"
#include "cli/library_versions.h"
#include "cli/stop_signals.h"
#include "common/text.h"
#include "startup/log_file.h"

namespace fw {
namespace {

// CLI11 does not wrap text: paragraphs are broken for an 80-column terminal.
constexpr const char* kDescription =
    "fetchwell-cli installs and updates Quarrix Designer and Tovenly from their\n"
    "update servers, without a window: the same jobs as the Fetchwell window, with\n"
    "the same steps, checks, backup and log. It never waits for an answer: every\n"
    "question the window would ask is answered by an option, and without it the\n"
    "answer is no. The updater's own self-update stays with the window (Fetchwell).";

// The footer of both update and install, attached by AddJobOptions.
constexpr const char* kJobFooter =
    "\n"
    "The folder decides, as in the window: a folder holding the product's\n"
    "executable is updated, a new or empty folder receives an install, anything\n"
    "else is refused. Without --version, --build and --config the window's defaults\n"
    "apply: the newest available version, its newest build, and the machine\n"
    "configuration when the version offers exactly one.\n"
    "\n"
    "An update leaves a current installation alone: when the folder's record names\n"
    "the build chosen, nothing is downloaded (--reinstall installs it again), and a\n"
    "newest build older than the installed one is no update. An older build named\n"
    "with --version or --build is a downgrade, installed only with --allow-downgrade.\n"
    "\n"
    "Questions: the job starts only with --yes (without it the plan is shown and\n"
    "nothing is changed). A program that does not close when asked is ended only\n"
    "with --force-close; after a failed backup the update goes on only with\n"
    "--continue-without-backup.\n";

// Built at run time because the names of the stop requests come from StopRequestNames.
std::string StopFooter() {
  return std::string("\nA stop request (") + StopRequestNames() +
         ")\n"
         "cancels the job through its own clean-up: downloads stop and stay in the\n"
         "download cache for the next run to resume, an install is removed again, an\n"
         "update that has begun replacing files finishes that step first. The\n"
         "updater's own self-update stays with the window (Fetchwell).\n";
}

// The footer of check only; its exit statuses 100, 0 and 1 match the values ExitCodeHelp lists.
constexpr const char* kCheckFooter =
    "\n"
    "check connects, verifies a signed release and chooses the build exactly as\n"
    "update would (the options, then the settings file, then the newest), and\n"
    "compares it with the installation record the last job left in the folder.\n"
    "Nothing is downloaded; like every command it first settles a job that was\n"
    "interrupted. Exit status: 100 when update would install a build (a newer one,\n"
    "or any when the folder has no record); 0 up to date (the installed build, or an\n"
    "older one than installed, is offered); 1 where update would refuse, with the\n"
    "reason: a release that fails its checks, an older build named without\n"
    "--allow-downgrade, a folder with an unfinished job.\n";

// The footer of status, which takes no server options.
constexpr const char* kStatusFooter =
    "\n"
    "status reads the installation record that every successful job leaves in the\n"
    "folder (.fetchwell-installed): product, version, channel, build and the\n"
    "packages with their MD5 sums. No server is contacted. A folder installed before\n"
    "the record was kept shows the program without its build. A job that was\n"
    "interrupted is settled first, as by every command; a folder whose job cannot\n"
    "be settled (or that another Fetchwell is working on) is reported as such, with\n"
    "nothing shown as installed (status 1).\n";

constexpr const char* kRestoreFooter =
    "\n"
    "A restore makes the folder hold exactly what the chosen backup holds (the\n"
    "backups an update leaves in FOLDER-Backup), modes included: files the backup\n"
    "holds are written back, files it does not hold are removed. The program is\n"
    "asked to close first, as for an update, and what the folder holds is backed up\n"
    "first, so a restore can be undone. No server is contacted.\n";

// The settings path is converted to UTF-8 because CLI11 works with narrow strings.
std::string SettingsFooter() {
  return "\nSettings: the administrator's settings file (" + WideToUtf8(DefaultSettingsFilePath()) +
         ",\nor the file FETCHWELL_CONFIG names) adds servers after --server and sets the\n"
         "channel, version, build, backups kept and proxy that apply where the command\n"
         "line says nothing; a file it cannot understand stops every command (status 1).\n";
}

// Ends the main help and every subcommand's help, so the exit statuses and the log path appear
// everywhere.
std::string ExitFooter() {
  return std::string("\nExit status:\n") + ExitCodeHelp() +
         "\nThe log is appended to the window's log file,\n" + WideToUtf8(LogFile::DefaultPath()) + "\n";
}

void AddServerOptions(CLI::App& command, CliOptions& options) {
  // One value per occurrence, and TakeAll collects every occurrence in order: "--server A --server
  // B" gives both, A first.
  command.add_option("--server", options.servers, "Update server, before the built-in ones; repeatable")
      ->type_name("URL")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command.add_flag("--try-other-servers", options.tryOtherServers,
                   "If the first server fails, try the others in turn");
  // Collected in the same way as --server, one file per occurrence.
  command
      .add_option("--trusted-key", options.trustedKeys,
                  "Trust releases signed by this minisign public key file; repeatable")
      ->type_name("FILE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Both are plain flags; neither excludes the other at parse time.
void AddOutputOptions(CLI::App& command, CliOptions& options) {
  command.add_flag("--json", options.json, "One JSON object per line, for programs");
  command.add_flag("-q,--quiet", options.quiet, "Nothing on standard output but a JSON result");
}

// What decides the build: the folder, the server and the choices the window offers.
void AddChoiceOptions(CLI::App& command, CliOptions& options, const char* folderHelp) {
  // required() makes a missing -p a parse error, which ParseCliOptions turns into the usage
  // status.
  command.add_option("-p,--prog-path", options.progPath, folderHelp)->type_name("DIR")->required();
  AddServerOptions(command, options);
  command.add_option("--product", options.product, "Quarrix or Tovenly (install; folder with both)")
      ->type_name("NAME");
  command.add_option("--version", options.version, "Version, e.g. V12 (default: the newest available)")
      ->type_name("V");
  command.add_option("--build", options.build, "Build by file name, or latest (the default)")
      ->type_name("NAME|latest");
  CLI::Option* beta = command.add_flag("--beta", options.beta, "Take the build from the beta channel");
  // CLI11 checks exclusions after parsing, so --beta and --stable together fail whichever comes
  // first.
  command.add_flag("--stable", options.stable, "Take the build from the stable channel (the default)")
      ->excludes(beta);
}

// The text is kept raw in the caller's string and parsed again once parsing has succeeded; update
// and restore share that string, and only one of them can be parsed.
void AddKeepBackupsOption(CLI::App& command, std::string& text) {
  command
      .add_option("--keep-backups", text,
                  "Backups kept beside the folder: N newest, or all (default 3, or the settings file's)")
      ->type_name("N|all")
      ->check([](const std::string& value) {
        // The check returns an empty string to accept the value and the message text to reject it
        // with a parse error.
        return ParseBackupsKept(Utf8ToWide(value)) ? std::string() : "a number from 1 to 1000, or all";
      });
}

// Update and install get the same options, footer included; each adds its own extras afterwards.
void AddJobOptions(CLI::App& command, CliOptions& options) {
  AddChoiceOptions(command, options, "The program folder to update or install into");
  command.add_flag("-y,--yes", options.yes, "Start the job (the window's confirmation)");
  command.add_flag("--force-close", options.forceClose, "End the program if it does not close when asked");
  command.add_flag("--continue-without-backup", options.continueWithoutBackup,
                   "Go on with the update when the backup fails");
  command.add_flag("--start", options.start, "Start the program when the job has succeeded");
  AddOutputOptions(command, options);
  command.footer(std::string(kJobFooter) + StopFooter() + SettingsFooter() + ExitFooter());
}

}  // namespace

// Outside the unnamed namespace, so other code can print the same list; ExitFooter uses it for
// every help text.
std::string ExitCodeHelp() {
  return std::string(
             "  0  done (check: up to date)\n"
             "  1  failed: the server could not be reached or read, the folder or a named\n"
             "     version, build or machine config does not fit, the job did not\n"
             "     complete, or the settings file cannot be used (the reason is on\n"
             "     standard error, the job's lines in the log)\n"
             "  2  usage error: an unknown option, a missing or malformed value, or a\n"
             "     choice the command line must make (--product, --config)\n"
             "  3  cancelled by ") +
         StopRequestNames() +
         "\n"
         "  4  done with warnings (see the log)\n"
         "  5  not confirmed: nothing was changed; --yes starts the job\n"
         "  100  check: an update is available, or the installed build is bad\n";
}

// Returns the status to end with when parsing ends the run, nullopt when the caller is to go on
// with options filled.
std::optional<int> ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::ostream& out,
                                   std::ostream& err) {
  CLI::App app(kDescription, "fetchwell-cli");
  // The top-level --version flag is separate from the update and check --version option, which is
  // read only after the subcommand name.
  app.set_version_flag("--version", VersionReport(),
                       "Show the version and those of the libraries, then exit");
  // Exactly one subcommand: none or a second one is a parse error and ends with the usage status.
  app.require_subcommand(1, 1);
  app.footer(ExitFooter());
  // Width of the option column in the help text.
  app.get_formatter()->column_width(28);

  CLI::App* list = app.add_subcommand("list", "List what the server offers");
  AddServerOptions(*list, options);
  list->add_option("--product", options.product, "Only this product (Quarrix or Tovenly)")->type_name("NAME");
  AddOutputOptions(*list, options);
  list->footer(SettingsFooter() + ExitFooter());

  // Filled only through AddKeepBackupsOption, and turned into options.keepBackups after parsing.
  std::string keepBackups;
  CLI::App* update = app.add_subcommand("update", "Update the product installed in --prog-path");
  AddJobOptions(*update, options);
  update->add_flag("--reinstall", options.reinstall, "Install the build again when it is installed already");
  update->add_flag("--allow-downgrade", options.allowDowngrade,
                   "Install the build named even when it is older than the installed one");
  AddKeepBackupsOption(*update, keepBackups);
  update
      ->add_option("--verify-start", options.verifyStartSeconds,
                   "Start the program after the update and watch it this long: a crash marks the build bad "
                   "and goes back")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 600));
  CLI::App* install = app.add_subcommand("install", "Install a product into a new or empty --prog-path");
  AddJobOptions(*install, options);
  install->add_option("--config", options.config, "Machine config by name (default: the only one)")
      ->type_name("NAME");
  install->add_flag("--shortcut", options.shortcut, "Create a desktop launcher for the program");

  // Restore declares its own options instead of AddJobOptions: it has no server, version or build
  // options.
  CLI::App* restore = app.add_subcommand("restore", "Bring --prog-path back to one of the backups beside it");
  restore->add_option("-p,--prog-path", options.progPath, "The program folder to restore")
      ->type_name("DIR")
      ->required();
  restore->add_option("--backup", options.backup, "Backup by file name, or latest (the default)")
      ->type_name("NAME|latest");
  restore->add_flag("--list", options.listBackups, "List the backups, newest first, and change nothing");
  restore->add_option("--product", options.product, "Quarrix or Tovenly (when the folder does not tell)")
      ->type_name("NAME");
  restore->add_flag("-y,--yes", options.yes, "Start the restore");
  restore->add_flag("--force-close", options.forceClose, "End the program if it does not close when asked");
  restore->add_flag("--continue-without-backup", options.continueWithoutBackup,
                    "Go on with the restore when the backup of the folder fails");
  AddKeepBackupsOption(*restore, keepBackups);
  AddOutputOptions(*restore, options);
  restore->footer(std::string(kRestoreFooter) + SettingsFooter() + ExitFooter());

  CLI::App* check = app.add_subcommand("check", "Say whether a newer build is offered for --prog-path");
  AddChoiceOptions(*check, options, "The program folder to check");
  check->add_flag("--allow-downgrade", options.allowDowngrade,
                  "Count an older build named with --version or --build as one to install");
  AddOutputOptions(*check, options);
  check->footer(std::string(kCheckFooter) + SettingsFooter() + ExitFooter());

  CLI::App* statusCommand = app.add_subcommand("status", "Show what is installed in --prog-path");
  statusCommand->add_option("-p,--prog-path", options.progPath, "The program folder")
      ->type_name("DIR")
      ->required();
  AddOutputOptions(*statusCommand, options);
  statusCommand->footer(std::string(kStatusFooter) + ExitFooter());

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints help or version text to out and an error to err and returns its own status;
    // help and version give 0, which is passed on, and any other status becomes the usage code.
    const int status = app.exit(error, out, err);
    return status == 0 ? 0 : static_cast<int>(ExitCode::Usage);
  }
  // By the one-subcommand rule at most one of these tests is true.
  if (update->parsed()) options.command = CliCommand::Update;
  if (install->parsed()) options.command = CliCommand::Install;
  if (list->parsed()) options.command = CliCommand::List;
  if (restore->parsed()) options.command = CliCommand::Restore;
  if (check->parsed()) options.command = CliCommand::Check;
  if (statusCommand->parsed()) options.command = CliCommand::Status;
  // Left untouched when the option was absent; the check above has already accepted the text, so
  // it parses here.
  if (!keepBackups.empty()) options.keepBackups = ParseBackupsKept(Utf8ToWide(keepBackups));
  // nullopt: parsing succeeded and the caller runs options.command.
  return std::nullopt;
}

}  // namespace fw
