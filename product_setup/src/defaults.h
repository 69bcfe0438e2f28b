// The default release of the machine, recorded once per vendor tree in
// SOFTWARE\<root key>\Orvell\Features\Defaults (values Release and Orvman),
// and the search for the latest release related to a given one.
#ifndef PRODUCT_SETUP_DEFAULTS_H
#define PRODUCT_SETUP_DEFAULTS_H

#include <string>

#include "setup_common/setup_common.h"

// Empties Orvman and then Release (REG_SZ, never deleted) of the tree's
// Defaults key. 0 success; -1 key not opened, or strRootKey not one vendor
// name (silent); -2 Orvman not set;
// -3 Release not set.
int ClearDefaultKeyValues(std::string strRootKey);

// Exports.

// Reads the default of both trees into lpszDefaultVersion (room for
// kReleaseIdBufferSize bytes). 0 success, also with no default; -1..-7
// failures, the buffer then holds the empty string.
QMX_EXPORT int QMX_API GetDefaultVersion(char* lpszDefaultVersion);

// Runs the product's tools to make lpszVersion the default and records the
// change in the history store. 0 success; -1..-5 the step that failed. All
// six command lines are built and checked first: an orvman path without a
// drive, a version that is no release name (-1), or a line that cannot be
// quoted or would pass 149 characters (that step's code) runs nothing.
QMX_EXPORT int QMX_API SetDefaultVersion(const char* lpszOrvmanPath, const char* lpszVersion,
                                         const char* lpszOldVersion, const char* lpszUserID);

// Latest installed release of the same tree related to lpszVersionID, into
// lpszLatestRelatedVersion (room for kReleaseIdBufferSize bytes).
// 0 found; 1 no Releases key; 2 key information not read; 3 no memory;
// 4 enumeration failed; 6 no major number; 7 nothing related; 8 no release
// other than the given one.
QMX_EXPORT int QMX_API FindLatestRelatedVersion(const char* lpszVersionID,
                                                char* lpszLatestRelatedVersion);

// Clears the Defaults values of the given tree when SOFTWARE\<root key>
// exists; 0 when there is nothing to clear; -1 (silent) for a root key that
// is not one vendor name, and ClearDefaultKeyValues' failures.
QMX_EXPORT int QMX_API ClearDefaultEntryInUnusedRegistryTree(const char* lpszUnusedRootKey);

#endif  // PRODUCT_SETUP_DEFAULTS_H
