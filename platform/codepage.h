// Code pages and locale on ICU: conversion between a code page and UTF-8/UTF-16, the host's ANSI
// and OEM code pages, the installed code pages, locale-aware case mapping and collation.
//
// Code pages are named by their Windows/DOS numbers (866, 1251, 437, 1252, 10007, ...). A number
// ICU cannot open is "not installed": CodePageInstalled is false and the conversions return
// std::nullopt for it. Conversions never throw for bad bytes: characters a code page cannot hold
// become the code page's substitution character ('?' for the single-byte pages).
// Every function may be called from any thread after the first call returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra {

// The host's ANSI and OEM code pages, derived once from the locale (LC_ALL, LC_CTYPE, LANG) by
// language (ru/uk/be/bg/sr 1251/866; Western European 1252/850; en_US and C/POSIX 1252/437; ...),
// overridable with LEDRA_ANSI_CODEPAGE and LEDRA_OEM_CODEPAGE.
int HostAnsiCodePage();
int HostOemCodePage();

// The derivation behind HostAnsiCodePage/HostOemCodePage/HostDefaultLocaleId for one POSIX locale
// string ("ru_RU.UTF-8", "de_DE@euro", "C", ""), without the overrides. The host uses the first
// non-empty of LC_ALL, LC_CTYPE and LANG.
struct THostCodePages {
  int Ansi;
  int Oem;
};
THostCodePages HostCodePagesForLocale(const std::string& locale);
uint32_t LocaleIdForLocale(const std::string& locale);

// The user's default locale as a Windows locale identifier (1049 for ru_RU, 1033 for en_US and
// C/POSIX, 2057 for en_GB, ...), derived from the same environment.
uint32_t HostDefaultLocaleId();

// The ANSI code page that expressions over a table of the given code page work in: a Windows code
// page stands for itself; a DOS code page stands for the Windows code page of the same script
// (866 -> 1251; 437, 850, 860, 863, 865 -> 1252; 852 -> 1250; 737 -> 1253; 857 -> 1254;
// 862 -> 1255; 775 -> 1257); any other code page gives HostAnsiCodePage().
int WorkingAnsiCodePage(int tableCodePage);

// Installed code pages, ascending, each enumerated once.
const std::vector<int>& InstalledCodePages();
bool CodePageInstalled(int codePage);

// Conversions. nullopt when a code page is not installed.
std::optional<std::string> CodePageToUtf8(int codePage, std::string_view bytes);
std::optional<std::string> Utf8ToCodePage(int codePage, std::string_view utf8);
std::optional<std::u16string> CodePageToUtf16(int codePage, std::string_view bytes);
std::optional<std::string> Utf16ToCodePage(int codePage, std::u16string_view text);
// Between two code pages (through UTF-16). Equal code pages copy.
std::optional<std::string> ConvertCodePage(int fromCodePage, int toCodePage, std::string_view bytes);

// Locale-aware case mapping and comparison in the user's default locale, on text in the given
// code page (result in the same code page). Compare returns <0, 0, >0.
std::string UpperCase(int codePage, std::string_view bytes);
std::string LowerCase(int codePage, std::string_view bytes);
int CompareText(int codePage, std::string_view a, std::string_view b, bool ignoreCase);
std::string Utf8UpperCase(std::string_view utf8);

}  // namespace ledra
