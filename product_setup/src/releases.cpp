#include "releases.h"

#include <cctype>
#include <climits>
#include <vector>

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Leading decimal number the way the C runtime reads one: leading white space
// skipped, one sign, digits up to the first other character, 0 without
// digits. Out-of-range values saturate instead of overflowing.
int ReadLeadingNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

// Fields between dots; runs of dots and dots at either end give no empty field.
std::vector<std::string> SplitFields(const std::string& s) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == '.') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != '.') ++i;
    if (i > start) fields.push_back(s.substr(start, i - start));
  }
  return fields;
}

bool IsNewScheme(int nMajor, int nMinor) { return nMajor > 8 || (nMajor == 8 && nMinor > 1); }

}  // namespace

void DecodeVersionID(std::string strVersionID, int& nMajor, int& nMinor, char& cAlpha) {
  nMajor = 0;
  nMinor = 0;
  cAlpha = '^';
  std::vector<std::string> fields = SplitFields(strVersionID);
  if (!fields.empty()) {
    std::string major = fields[0];
    for (char& c : major)
      if (IsAsciiLetter(c)) c = ' ';
    nMajor = ReadLeadingNumber(major);
  }
  if (fields.size() > 1) {
    std::string minor = fields[1];
    for (char& c : minor) {
      if (IsAsciiLetter(c)) {
        cAlpha = c;
        c = ' ';
      }
    }
    nMinor = ReadLeadingNumber(minor);
  }
}

void DeriveRootKeyFromVersionID(std::string strVersionID, std::string& strRootKey) {
  if (strVersionID.empty()) {
    strRootKey.clear();
    return;
  }
  int nMajor, nMinor;
  char cAlpha;
  DecodeVersionID(strVersionID, nMajor, nMinor, cAlpha);
  strRootKey = IsNewScheme(nMajor, nMinor) ? "Veldmark" : "Brynd";
}

void DeriveUnusedRootKeyFromVersionID(std::string strVersionID, std::string& strUnusedRootKey) {
  std::string strRootKey;
  DeriveRootKeyFromVersionID(strVersionID, strRootKey);
  strUnusedRootKey = strRootKey == "Brynd" ? "Veldmark" : "Brynd";
}

void DeriveDllLibraryDirFromVersionID(std::string strVersionID, std::string& strDllLibraryDir) {
  int nMajor, nMinor;
  char cAlpha;
  DecodeVersionID(strVersionID, nMajor, nMinor, cAlpha);
  strDllLibraryDir = IsNewScheme(nMajor, nMinor) ? "SUP" : "Brynd";
}

// Registry lookups follow once the platform layer's registry interface lands.
bool RegistryKeyExists(std::string) { return false; }

int GetOrvRootForRelease(std::string strRelease, std::string strRootKey, std::string& strOrvRoot) {
  strOrvRoot.clear();
  if (strRelease.empty() || strRootKey.empty()) return -7;
  return -1;
}

SA_EXPORT int SA_API GetVersionOrvRoot(char* lpszOrvRoot, const char*, int nBufferSize, const char*) {
  if (lpszOrvRoot && nBufferSize > 0) lpszOrvRoot[0] = '\0';
  return -1;
}

SA_EXPORT int SA_API GetVersionOrvmanPath(char* lpszOrvmanPath, const char*, int nBufferSize, const char*) {
  if (lpszOrvmanPath && nBufferSize > 0) lpszOrvmanPath[0] = '\0';
  return -1;
}
