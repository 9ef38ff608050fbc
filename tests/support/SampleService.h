#pragma once

// The sample account, folders and nodes the standalone fake service serves with
// --sample and VelmoraSeedNodes writes into the program's database, so a local run
// (scripts/run.sh) finds a first look ready: one place for the names both use.
namespace sample {

inline constexpr char Login[] = "demo@example.com";
inline constexpr char Password[] = "velmora-demo";

// The account's online disk (Disk web API).
inline constexpr char DiskTitle[] = "Demo Disk";
// A shared folder served by the server API (plain HTTP) under this node name.
inline constexpr char ShareNodeName[] = "team-share";
inline constexpr char ShareTitle[] = "Team share – Équipe";
// An access ticket of the Theater API (no password asked).
inline constexpr char TicketCode[] = "TICKET2024";
inline constexpr char TicketTitle[] = "写真のチケット";

// The folder the screenshots list in each view mode.
inline constexpr char ListedFolder[] = "/Documents";

} // namespace sample
