// Each control's method table against the three other places that name its
// methods: the public header's declarations (name, parameter names, C types
// and directions, the DISPID comment), the version script, and the names the
// built module exports. The rows are read from the loaded module, as a host
// reads them. And each control's identity as its header writes it against
// the loaded module's type information and the registration file it writes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kr460/automation.h"
#include "kr460/keyissuer.h"
#include "kr460/kr460app.h"
#include "tests/component/command_output.h"
#include "tests/support/temp_dir.h"

namespace {

using kr460::tests::CommandOutput;

// A control's identity, as its public header writes it.
struct Identity {
  const char *project, *progid, *version_independent_progid, *clsid, *iid, *libid, *typelib,
      *version;
  // The binary form of clsid. The identity test formats it and compares it with the text, so the
  // two forms in the header cannot drift apart.
  GUID clsid_guid;
};

struct Control {
  const char *module;  // the built module
  const char *prefix;  // of its plain functions
  const char *header;  // below the source tree
  const char *map;
  const char *texts;            // the method texts, whose help: lines are the help strings
  // Written without the prefix; the test adds it and the underscore. A new plain function that is
  // not a method must be listed here, or the comparisons with the header, the version script and
  // the exports fail.
  std::set<std::string> shell;  // its plain functions that are not methods
  Identity id;
};

const Control kControls[] = {
    {KR460APP_PATH,
     "KR460App",
     "include/kr460/kr460app.h",
     "appcontrol/kr460app.map",
     "appcontrol/methods.txt",
     {"TypeInfo", "Create", "Release", "FreeString", "GetLastResult"},
     {KR460APP_PROJECT, KR460APP_PROGID, KR460APP_VERSION_INDEPENDENT_PROGID, KR460APP_CLSID_TEXT,
      KR460APP_IID_TEXT, KR460APP_LIBID_TEXT, KR460APP_TYPELIB_NAME, KR460APP_MODULE_VERSION,
      KR460APP_CLSID}},
    {KR460ISSUER_PATH,
     "KeyIssuer",
     "include/kr460/keyissuer.h",
     "issuer/keyissuer.map",
     "issuer/methods.txt",
     {"TypeInfo", "Create", "Release", "SetMessageCallback", "SetProgressCallback",
      "GetLastResult"},
     {KEYISSUER_PROJECT, KEYISSUER_PROGID, KEYISSUER_VERSION_INDEPENDENT_PROGID,
      KEYISSUER_CLSID_TEXT, KEYISSUER_IID_TEXT, KEYISSUER_LIBID_TEXT, KEYISSUER_TYPELIB_NAME,
      KEYISSUER_MODULE_VERSION, KEYISSUER_CLSID}},
};

// GoogleTest finds this by argument lookup and prints the prefix for a parameter, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Control &c, std::ostream *os) { *os << c.prefix; }

// These carry no prefix and are the same for both modules.
const std::set<std::string> kEntryPoints = {"DllGetClassObject", "DllCanUnloadNow",
                                            "DllRegisterServer", "DllUnregisterServer"};

std::string Source(const std::string &path) { return std::string(KR460_SOURCE_DIR) + "/" + path; }

// A file that cannot be opened reads as empty text, with no error of its own.
std::string Read(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whitespace squeezed to single blanks, none around "*", none at the ends.
std::string Squeeze(const std::string &s) {
  std::string out;
  for (char ch : s) {
    const bool blank = ch == ' ' || ch == '\t' || ch == '\n';
    // Drops a blank at the start, after another blank or after "*". Line breaks count as blanks,
    // so a declaration that spans lines reads like one on a single line.
    if (blank && (out.empty() || out.back() == ' ' || out.back() == '*')) continue;
    // The blank before a "*" has already been copied, so it is taken back: "const char  *" becomes
    // "const char*".
    if (ch == '*' && !out.empty() && out.back() == ' ') out.pop_back();
    out += blank ? ' ' : ch;
  }
  // Runs are already collapsed, so at most one blank is left to remove.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The cast matters because isalnum is undefined for a negative char other than EOF.
bool IsNameChar(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

struct Param {
  std::string type, name;  // "const char*", "pbPIN"
};
struct Declaration {
  std::vector<Param> params;
  int dispid = 0;  // the /* N */ comment after a method's declaration, 0 for none
};

// The header's exported declarations by name:
//   KR460_EXPORT <result> <name>(<type> <name>, ...);   /* N */
std::map<std::string, Declaration> Declarations(const std::string &text) {
  std::map<std::string, Declaration> out;
  const std::string mark = "KR460_EXPORT ";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    // The parameter list ends at the first ")", so a callback parameter must be declared through a
    // type name, not as a function pointer with parentheses of its own.
    const size_t open = text.find('(', at), close = text.find(')', open),
                 end = text.find(';', close);
    // The name is found backwards from "(": first past anything that is not a name character, then
    // over the name itself. The result type is not looked at.
    size_t name_end = open;
    while (name_end > at && !IsNameChar(text[name_end - 1])) --name_end;
    size_t name_begin = name_end;
    while (name_begin > at && IsNameChar(text[name_begin - 1])) --name_begin;
    Declaration d;
    std::stringstream list(text.substr(open + 1, close - open - 1));
    for (std::string p; std::getline(list, p, ',');) {
      p = Squeeze(p);
      // "(void)" and "()" both give no parameters; for the second the stream is empty and the loop
      // never runs.
      if (p == "void") continue;
      // The name follows the last blank or "*". "const char *pbPIN" is squeezed to "const
      // char*pbPIN", cut at the star into "const char*" and "pbPIN". With "uint8_t b" the type
      // part keeps its blank, which the second Squeeze removes.
      const size_t cut = p.find_last_of(" *");
      d.params.push_back({Squeeze(p.substr(0, cut + 1)), p.substr(cut + 1)});
    }
    const std::string rest = text.substr(end + 1, text.find('\n', end) - end - 1);
    if (const size_t c = rest.find("/*"); c != std::string::npos)
      d.dispid = std::atoi(rest.c_str() + c + 2);
    out[text.substr(name_begin, name_end - name_begin)] = d;
  }
  return out;
}

// The names a version script lists as global.
std::set<std::string> MapNames(const std::string &text) {
  std::set<std::string> out;
  // The 7 is the length of "global:". The script must hold both labels, with "global:" first.
  const size_t from = text.find("global:") + 7;
  // Names end in ";", so the piece after the last one is only white space; it squeezes to nothing
  // and is left out.
  std::stringstream globals(text.substr(from, text.find("local:") - from));
  for (std::string name; std::getline(globals, name, ';');)
    if (!Squeeze(name).empty()) out.insert(Squeeze(name));
  return out;
}

std::set<std::string> ExportedNames(const std::string &module) {
  std::set<std::string> out;
  // If nm cannot run, the output is empty and so is the set, which makes the comparison with the
  // expected names fail rather than pass unnoticed.
  std::istringstream lines(CommandOutput("nm -D --defined-only " + module));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string addr, type, name;
    f >> addr >> type >> name;
    // A versioned symbol is listed as name@@version, so the text from the first "@" is cut off to
    // match the plain names in the header.
    if (type != "A") out.insert(name.substr(0, name.find('@')));  // "A": the version node
  }
  return out;
}

// The C type of a plain function's parameter for a row's parameter.
bool CTypeFits(const std::string &c, const KRParamInfo &p) {
  // A return value is passed as a pointer to be filled in, so it has its own list of C types
  // below; other parameters must match the map exactly.
  const bool ret = (p.flags & KR_PARAM_RETVAL) != 0;
  const std::map<std::string, uint16_t> in = {{"int32_t", KR_VT_I4},
                                              {"uint32_t", KR_VT_UI4},
                                              {"uint16_t", KR_VT_UI2},
                                              {"uint8_t", KR_VT_UI1},
                                              {"const char*", KR_VT_BSTR}};
  // A C type that is not in the map fits nothing. The count test comes first because at() would
  // throw for it.
  if (!ret) return in.count(c) != 0 && in.at(c) == p.vt;
  // A variant result comes back as text in the plain form, so char** stands for both kinds.
  if (c == "char**") return p.vt == KR_VT_BSTR || p.vt == KR_VT_VARIANT;
  return (c == "int32_t*" && p.vt == KR_VT_I4) || (c == "uint32_t*" && p.vt == KR_VT_UI4);
}

// The help: line of each "@@ Name" section of a method texts file.
std::map<std::string, std::string> HelpLines(const std::string &text) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string name;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 looks at the start of the line only, which makes it a prefix test.
    if (line.rfind("@@ ", 0) == 0) {
      name = line.substr(3);
    } else if (!name.empty() && line.rfind("help: ", 0) == 0) {
      out[name] = line.substr(6);
      // Clearing the name means that just the first help: line of a section counts; a later one in
      // the method's text is passed over until the next "@@" line.
      name.clear();
    }
  }
  return out;
}

class MethodTable : public ::testing::TestWithParam<Control> {};

TEST_P(MethodTable, AgreesWithTheHeaderTheVersionScriptAndTheExports) {
  const Control &c = GetParam();
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps the
  // module's names out of global lookup, so they are reached through this handle.
  void *h = dlopen(c.module, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  const std::string prefix = std::string(c.prefix) + "_";
  auto type_info =
      reinterpret_cast<const KRTypeInfo *(*)()>(dlsym(h, (prefix + "TypeInfo").c_str()));
  ASSERT_NE(type_info, nullptr);
  const KRTypeInfo *ti = type_info();
  EXPECT_STREQ(ti->project_name, c.prefix) << "the prefix is the project name";

  const std::map<std::string, Declaration> header = Declarations(Read(Source(c.header)));
  // Collects every name the module should export: the entry points, the shell functions and, in
  // the loop below, one function per row. The version script and the export list are compared with
  // the complete set.
  std::set<std::string> named = kEntryPoints;  // declared in module_entry.h
  for (const std::string &s : c.shell) named.insert(prefix + s);
  const std::map<std::string, std::string> help = HelpLines(Read(Source(c.texts)));
  EXPECT_EQ(help.size(), ti->method_count) << "one section per method in " << c.texts;
  for (uint32_t i = 0; i < ti->method_count; ++i) {
    const KRMethodInfo &m = ti->methods[i];
    const std::string fn = prefix + m.name;
    SCOPED_TRACE(fn);
    named.insert(fn);
    // DISPIDs count from 1 without gaps: row 0 is DISPID 1. A declaration with no comment parses
    // as 0, so it can match no row.
    EXPECT_EQ(m.dispid, static_cast<int32_t>(i + 1)) << "rows in DISPID order";
    // Has to stop the test on failure, since at() on the next line throws for a missing name.
    ASSERT_EQ(help.count(m.name), 1u) << "a section of " << c.texts;
    EXPECT_EQ(std::string(m.help), help.at(m.name)) << "the help string is the texts'";
    EXPECT_NE(dlsym(h, fn.c_str()), nullptr) << "the row's function is exported";
    auto d = header.find(fn);
    ASSERT_NE(d, header.end()) << "the header declares the row's function";
    EXPECT_EQ(d->second.dispid, m.dispid) << "the header's DISPID comment";
    // The extra one is the leading KRObject*, which the rows do not list; row parameter j is
    // therefore header parameter j + 1. The count must hold before the loop indexes the header's
    // list.
    ASSERT_EQ(d->second.params.size(), m.param_count + 1);
    EXPECT_EQ(d->second.params[0].type, "KRObject*");
    for (uint32_t j = 0; j < m.param_count; ++j) {
      const Param &p = d->second.params[j + 1];
      EXPECT_EQ(p.name, m.params[j].name);
      EXPECT_TRUE(CTypeFits(p.type, m.params[j]))
          << p.type << " " << p.name << " against " << m.params[j].type_name;
    }
  }
  std::set<std::string> declared;
  for (const auto &[name, d] : header) declared.insert(name);
  // The entry points are taken out because they are declared in a header of their own, which is
  // compared separately below.
  std::set<std::string> module_named = named;
  for (const std::string &e : kEntryPoints) module_named.erase(e);
  EXPECT_EQ(declared, module_named) << "the header declares the rows' functions and the shell's";
  std::set<std::string> entry_points;
  for (const auto &[name, d] : Declarations(Read(Source("include/kr460/module_entry.h"))))
    entry_points.insert(name);
  EXPECT_EQ(entry_points, kEntryPoints);
  // Sets are compared for equality, so a name too many fails just like a missing one: a helper
  // that leaks out of the module shows up in the export list.
  EXPECT_EQ(MapNames(Read(Source(c.map))), named);
  EXPECT_EQ(ExportedNames(c.module), named);
  // The type information and its strings belong to the module and must not be used after this.
  dlclose(h);
}

std::string GuidText(const GUID &g) {
  char buf[40];
  // The text is 32 digits, 4 hyphens and 2 braces, 38 characters, which fits the buffer with its
  // final null. Digits are upper case, so the identity texts in the headers must be too.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The header's identity is the one the module gives and registers: its type
// information, and the keys of the registration file that its
// DllRegisterServer writes.
TEST_P(MethodTable, IdentityIsTheHeadersInTypeInformationAndRegistration) {
  const Control &c = GetParam();
  const Identity &id = c.id;
  void *h = dlopen(c.module, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto type_info = reinterpret_cast<const KRTypeInfo *(*)()>(
      dlsym(h, (std::string(c.prefix) + "_TypeInfo").c_str()));
  ASSERT_NE(type_info, nullptr);
  const KRTypeInfo *ti = type_info();
  EXPECT_STREQ(ti->project_name, id.project);
  EXPECT_STREQ(ti->progid, id.progid);
  EXPECT_STREQ(ti->version_independent_progid, id.version_independent_progid);
  EXPECT_EQ(GuidText(ti->clsid), id.clsid);
  EXPECT_EQ(GuidText(id.clsid_guid), id.clsid);
  EXPECT_EQ(GuidText(ti->iid), id.iid);
  EXPECT_EQ(GuidText(ti->libid), id.libid);
  EXPECT_STREQ(ti->typelib_name, id.typelib);
  EXPECT_STREQ(ti->module_version, id.version);

  kr460::testsupport::TempDir dir("kr460-identity");
  // Must be set before DllRegisterServer is called, as it directs the registration into the
  // temporary folder. It applies to the whole process, hence the unsetenv after the call.
  setenv("KR460_REGISTRY", dir.path().c_str(), 1);
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
  unsetenv("KR460_REGISTRY");
  // The file is named after the CLSID text, braces included.
  const std::string file = Read(dir / (std::string(id.clsid) + ".reg"));
  // Each text runs from the key name through "]", so a longer key with the same start does not
  // match. Where a value follows, it must be the default value on the very next line.
  for (const std::string &key :
       {std::string(id.progid) + "]", std::string(id.progid) + "\\CLSID]\n@=\"" + id.clsid,
        std::string(id.version_independent_progid) + "\\CurVer]\n@=\"" + id.progid,
        std::string("CLSID\\") + id.clsid + "\\ProgID]\n@=\"" + id.progid,
        std::string("CLSID\\") + id.clsid + "\\TypeLib]\n@=\"" + id.libid})
    EXPECT_NE(file.find("[HKEY_CLASSES_ROOT\\" + key), std::string::npos) << key << "\n" << file;
  dlclose(h);
}

// The prefix becomes the last part of each test name, so it must be unique and made of letters,
// digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(BothControls, MethodTable, ::testing::ValuesIn(kControls),
                         [](const auto &info) { return std::string(info.param.prefix); });

}  // namespace
