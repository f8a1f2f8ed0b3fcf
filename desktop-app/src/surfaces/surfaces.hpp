#pragma once

// The five tables a feature serves: its page commands, its in-app procedures (`rpc_call`), its
// local-API procedures, its setup steps and its exit tasks. The program makes them once and hands
// them to each module's `install`; a module fills only its own rows.

namespace orvane::surfaces {

class PageCommandDispatcher;
class RpcDispatcher;
class ProcedureRouter;
struct SetupOwners;
struct ExitTasks;

struct Surfaces {
    PageCommandDispatcher& page_commands;
    RpcDispatcher& in_app_rpc;
    ProcedureRouter& local_api;
    SetupOwners& setup;
    ExitTasks& exit_tasks;
};

}  // namespace orvane::surfaces
