#pragma once

#include "execute_session_unit.h"

#include <memory>
#include <string>

// The engine session of the wizard's main job, one per process. The cache update page and the run
// page drive it and receive its notifications: each page registers itself while it exists, and
// what arrives while no such page exists is dropped.

// The session; made on first use.
TExecuteSession& WizardSession();
// The session when one exists, else nullptr (for pages that close after it was released).
TExecuteSession* ExistingWizardSession();

// The change journal the session's accepts are recorded in (from the next configuration on);
// the program opens it once at start and keeps it until every session work has ended.
void SetWizardJournal(TChangeJournal* journal);

// Takes the program's configuration: the web client's current service address (configuration
// file, environment, local mode), the decoder settings and the cache directory. error carries the
// details of a failure.
TExecuteSessionSetup ConfigureWizardSession(std::string& error);

// The page that receives the update's or the run's notifications; nullptr: none. A page that
// goes away unregisters itself only when it is still the registered one.
void SetWizardUpdatePage(iCacheUpdateListener* page);
void UnsetWizardUpdatePage(iCacheUpdateListener* page);
void SetWizardRunPage(iExecuteListener* page);
void UnsetWizardRunPage(iExecuteListener* page);

// Taken by a background job that uses the session, and dropped when its work has returned (on
// the worker): while any is held, ReleaseWizardSession waits. Such work must never wait for the
// user-interface thread.
std::shared_ptr<void> HoldWizardSession();

// Stops the update and the run, waits for their threads and for the background jobs that hold
// the session, and frees the session with the comparison table it holds. Not from inside a
// notification.
void ReleaseWizardSession();
