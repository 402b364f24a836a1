#pragma once
// The help launcher: a filter's help page online, else the first local help file found along
// the help path (HKEY_LOCAL_MACHINE\SOFTWARE\Tevolar\DShow\Help "Path": folders separated by
// ";"), else beside the module. Success means that something opened.
#include <string>
#include <string_view>

// Where help is looked for: the online base ("https://host/.../help/sdk/", empty for none)
// and the module's folder (ending in "/").
struct HelpLocations {
  std::string onlineBase;
  std::string moduleDirectory;
};
// This build's online base (DEINT_ONLINE_HELP_BASE) and the folder of the module the pages
// are linked into.
HelpLocations DefaultHelpLocations();

// The topic without spaces and without \ / : * ? " < > | ( ) -, as local help files are named.
std::string LocalHelpName(std::string_view topic);
// The same with ".htm": a page's help file.
std::string HelpFileName(std::string_view topic);
// The topic without those twelve characters, spaces and full stops turned into hyphens and
// square brackets into round ones, as online pages are named.
std::string OnlineHelpName(std::string_view topic);
// base + "v22/multimedia/filters/" + the online name, percent-encoded outside the unreserved
// characters, + ".html"; empty when the base is empty or not an http(s) address ending in
// "/help/sdk/".
std::string OnlineHelpAddress(std::string_view topic, std::string_view base);

// 0 when the online page opened; -2 for a topic over 260 characters; -1 otherwise (no base,
// or the shell did not open it).
int OpenOnlineHelp(const char* topic, const HelpLocations& where = DefaultHelpLocations());
// 0 when something opened: the online page, or for each folder of the help path in order its
// "vxfilters.chm" (at the topic "::/Filters/N.htm", in the help viewer), "Filters/N.htm" and
// "Filters/N_UI.htm" (shell "open"), then the last two beside the module; a candidate that
// exists but does not open gives way to the next. -2 for a topic over 260 characters, -3
// when the help path cannot be read (the module's folder is then not tried), -1 after a box
// that lists the files not found.
int OpenFilterHelp(const char* topic, const HelpLocations& where = DefaultHelpLocations());
