#pragma once
// The names of the history store: its file, its entities and their keys, and the texts it fills in.

// The store file in the application's data folder.
inline constexpr char kHistoryStoreFile[] = "HistoryLog";

// One object per server account.
inline constexpr char kServerEntity[] = "Server_ID";
inline constexpr char kServerKey[] = "serwer";        // user name + "@" + host
inline constexpr char kServerLogs[] = "relationship"; // to-many: the account's events

// One object per event.
inline constexpr char kLogEntity[] = "Log";
inline constexpr char kLogName[] = "name";                   // the path; for a rename "old --> new"
inline constexpr char kLogCommand[] = "cmd";                 // EHistoryCommand
inline constexpr char kLogDescription[] = "cmd_description"; // reply text, "OK" when none
inline constexpr char kLogBegin[] = "date_b";
inline constexpr char kLogEnd[] = "date_e";    // the start when no end was given
inline constexpr char kLogStatus[] = "status"; // reply code, 0 when none
inline constexpr char kLogServer[] = "server"; // to-one: the account, inverse of kServerLogs

// The description stored when an event comes without one.
inline constexpr char kHistoryNoDescription[] = "OK";
