// Command handlers: one free function per command, called by the command
// branches (cli/commands.h) once the branch has built its storages. A
// handler prints its result on standard output and lets failures pass.
#pragma once

#include <string>

// Prints the "dumps-storage-credentials" document naming the local dump
// storage: <dumps-storage-credentials><root-dir>DUMP_D</root-dir>...
// Throws Exc<&UnexpectedValueError> for a storage type other than "local"
// and RepositoryException (no status) when the local path is empty.
void DumpsStorageCredentials(const std::string& storageType);
