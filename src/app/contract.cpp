/*
 * Holds a constant table that describes, record by record, the JSON members exchanged between the
 * page and the back end. Each row pairs a record name with a string in the small type language of
 * the header, and rows refer to one another by name, as Status does to Builds and DiscInfo.
 * Nothing here writes or checks JSON: contract_records hands the table out, and the functions that
 * write the records must keep the same member names in the same order. A member that is added,
 * renamed or moved therefore has to change here and in its writer together.
 */
#include "app/contract.hpp"

namespace tor::app {

namespace {

// clang-format off
constexpr RecordDef kRecords[] = {
    {"Builds", "root:text host:text? eboot:text? ebootElf:text? ok:bool missing:[text] rebuildSh:text? builtAt:int"},
    {"DiscInfo", "root:text? title:text titleId:text appVer:text image:text? ours:bool mounted:[text] version:text"},
    {"SaveInfo", "name:text title:text subtitle:text modified:int folder:text"},
    {"OnlineBuilds", "eboot:text? ebootElf:text? host:text? update:text? buildOk:bool updateOk:bool missing:[text]"},
    {"Status", "builds:Builds? disc:DiscInfo icon:text? background:text? lastSave:SaveInfo? gameRunning:bool "
               "otherGameRunning:bool rebuildRunning:bool playDir:text dataRoot:text firstBoot:bool "
               "online:OnlineBuilds? onlineDir:text onlineInstall:bool hostSupported:bool experimental:bool "
               "os:text appBundle:text? finderIcon:bool version:text features:[text] discImageMissing:text? "
               "portDirMissing:text? playDirMissing:text?"},
    {"Slot", "name:text kind:text title:text subtitle:text detail:text modified:int bytes:int path:text icon:text? hash:text"},
    {"BackupMeta", "id:text created:int reason:text side:text user:text slots:[text] titles:map<text> bytes:int digest:text"},
    {"SavesOverview", "port:[Slot] rpcs3:[Slot] rpcs3Users:[text] rpcs3User:text backups:[BackupMeta] "
                      "unreadableBackups:[text] portDir:text rpcs3Dir:text backupsDir:text gameRunning:bool rpcs3Running:bool"},
    {"SavesReport", "slots:[text] backup:text?"},
    {"SteamStatus", "available:bool installed:bool running:bool users:int added:int"},
    {"SteamAdded", "users:int art:bool"},
    {"TriageIssue", "severity:text title:text count:int firstLine:int"},
    {"Triage", "errors:int warnings:int lines:int fpsAvg:int? fpsMin:int? stale:bool md:text top:[TriageIssue]"},
    {"ReportInfo", "dir:text id:text live:bool debug:bool captures:int pending:bool passes:int bytes:int logBytes:int "
                   "duration:int? exit:text? stopped:bool crashReport:bool zip:text? zipBytes:int triage:Triage?"},
    {"GameLog", "path:text exists:bool size:int modified:int text:text truncated:bool start:int next:int"},
    {"AppUpdate", "current:text latest:text? newer:bool url:text? notes:text? disabled:bool error:text?"},
    {"Sources", "git:bool branch:text commit:text subject:text commitTime:int upstream:text? behind:int ahead:int "
                "dirty:int sourcesTime:int fetched:bool error:text?"},
    {"UpdateInfo", "sources:Sources rebuildNeeded:bool builtAt:int app:AppUpdate"},
    {"ModPack", "name:text textures:int description:text"},
    {"ModsView", "dir:text dumpDir:text packs:[ModPack]"},
    {"Bindings", "keyboard:map<[text]> mouseButtons:map<[text]> controller:map<[text]>"},
    {"InputMapView", "path:text exists:bool bindings:Bindings"},
    {"PrereqCheck", "level:text name:text message:text key:text vars:map<text> path:text? optional:bool"},
    {"Prereqs", "supported:bool clt:bool checks:[PrereqCheck] ok:bool deps:bool bootstrap:bool depsDir:text "
                "sources:text? elfs:bool decrypt:bool disc:bool buildsOk:bool freeGb:int? needGb:int"},
    {"FolderEntry", "name:text kind:text link:bool exact:bool size:int"},
    {"FolderListing", "path:text parent:text? entries:[FolderEntry] truncated:bool"},
    {"ShaderCacheInfo", "path:text? bytes:int files:int"},
    {"PlayStarted", "log:text backup:text? backupError:text? report:text? mounted:text? firstBoot:bool previousLog:text? "
                    "syncError?:text syncConflicts?:[text] logError?:text"},
    {"OnlineStarted", "log:text mounted:text? previousLog:text? logError?:text"},
    {"JobStep", "id:text state:text started:int seconds:int? sub:int?"},
    {"JobRecord", "id:int kind:text chosen:[text] running:bool cancelled:bool exitCode:int? elapsed:int "
                  "steps:[JobStep] errors:[text] firstSeq:int lines:[text]"},
    {"SavesOp", "op:text"},
    {"Jobs", "build:JobRecord? setup:JobRecord? saves:SavesOp?"},
    {"PlaySession", "start:int seconds:int kind:text debug:bool end:text code:int? log:text signal:int?"},
    {"PlayHistory", "totalSeconds:int sessions:int lastPlayed:int recent:[PlaySession]"},
    {"SystemCheckRow", "id:text state:text text:text settings:text? key:text vars:map<text>"},
    {"SyncVersion", "title:text subtitle:text modified:int machine:text"},
    {"SyncSlot", "name:text local:text? remote:text? base:text? state:text localVersion:SyncVersion? "
                 "remoteVersion:SyncVersion?"},
    {"SyncStatus", "dir:text state:text lastSync:int slots:[SyncSlot] icloud:text?"},
    {"SyncOutcome", "pulled:[text] pushed:[text] conflicts:[text] waiting:[text] backup:text?"},
    // Object arguments.
    {"RebuildRequest", "steps:[text] jobs:int?"},
    // Event payloads.
    {"LinesMissed", "event:text missed:int"},
};
// clang-format on

}  // namespace

// The view points at an array with static storage, so it stays valid for the whole run and its
// length follows the rows. To read a row, take SavesReport: slots is a list of strings and backup
// is a string or null. In PlayStarted the mark of syncError stands before the colon instead, so
// that member may be absent but is not null when present. Long rows are adjacent string literals
// that the language joins, so every continued piece must end with a space: without it the last
// member of one piece and the first of the next would become one word.
std::span<const RecordDef> contract_records() { return kRecords; }

}  // namespace tor::app
