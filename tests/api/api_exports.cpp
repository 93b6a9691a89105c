// Checks the export-name table (include/exports.txt) against the public
// headers and the built shared library.
//
//   api_exports table    <table> <source-dir>
//       format, unique names, twins that name each other, public entries in
//       include/zorvqrx/, C++-only entries outside it
//   api_exports declared <table> <source-dir>
//       every name is declared in the header its line names; every function
//       and data object the public headers declare is in the table; the
//       umbrella header includes every public header
//   api_exports dlsym    <table> <source-dir> <library>
//       dlopen the library; dlsym finds every C name of the table, and the
//       library's ELF dynamic symbol table exports a function of every
//       C++-linkage name ("c++func": a free function of the global namespace)
//   api_exports complete <table> <source-dir> <library>
//       every C-linkage function and data symbol the library exports (read
//       from its ELF dynamic symbol table) is in the table, with its kind
//   api_exports classes  <table> <source-dir> <library> <test-library>
//       of every class or struct that the runtime's and the engine's headers
//       mark MOX_API/ZORVQRX_API, the library exports every member, vtable
//       and type information that the test library (the same objects, all
//       exported) defines out of line (global, not weak)
//
// Prints one line per problem and exits 1 when there is any.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks one table of exported names from several sides, one side per run. Control goes from main,
// which always reads the table first, to a single check function; that compares the entries with
// header text, with a loaded library or with the symbols read straight from an ELF file. Every
// mismatch passes through problem(), which prints it and raises a shared counter, so a run reports
// all it finds instead of stopping at the first. Only main turns that counter into the exit
// status. The header checks match regular expressions against text that stripComments has cleaned
// first.
const std::string kPublicDir = "include/zorvqrx/";
// Marks the fourth column of a name declared outside the public headers. With
// "c++-only:engine/src/a.h", cxxOnly() is true and header() drops these 9 characters, leaving
// "engine/src/a.h" relative to the source directory.
const std::string kCxxOnly = "c++-only:";

// One table line. kind is "func", "data" or "c++func", and twin is "-" when there is none;
// checkTable enforces both, while readTable stores whatever text it finds. line counts from 1 and
// is used in messages.
struct Entry {
    std::string name, kind, twin, where;
    int line = 0;
    bool cxxOnly() const { return where.rfind(kCxxOnly, 0) == 0; }
    std::string header() const { return cxxOnly() ? where.substr(kCxxOnly.size()) : where; }
};

// The total for the whole run, including problems met while reading the table. The check functions
// return it, but main ignores their results and reads it directly, so a failure that bypasses
// problem() would still end in "ok".
int g_problems = 0;

// Reporting never ends the check: callers decide whether to go on with the next entry or give up.
void problem(const std::string& text)
{
    std::cout << "FAIL: " << text << "\n";
    ++g_problems;
}

// Returns false and leaves out untouched when the file can't be opened. An empty file counts as
// read: inserting nothing sets the fail bit of s, which is not looked at, and out becomes empty.
// Binary mode matters because the ELF images come through here as well.
bool readFile(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// Columns are split at white space, so no column can contain a blank. A malformed line is reported
// and dropped while the rest is still read; later checks therefore work on the valid lines only.
std::vector<Entry> readTable(const fs::path& path)
{
    std::vector<Entry> entries;
    std::string text;
    if (!readFile(path, text)) {
        problem("cannot read the table " + path.string());
        return entries;
    }
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines and '#' lines are skipped, so the number agrees with what an
        // editor shows.
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream fields(line);
        Entry e;
        std::string extra;
        e.line = number;
        // Exactly four fields pass: the first half fails on three, and a successful fifth read
        // rejects the line too. A trailing carriage return is white space and does not count as a
        // field.
        if (!(fields >> e.name >> e.kind >> e.twin >> e.where) || (fields >> extra)) {
            problem(path.filename().string() + ":" + std::to_string(number) + ": want 4 columns: " + line);
            continue;
        }
        entries.push_back(e);
    }
    // Without this an empty table would pass the loops over entries with nothing examined.
    if (entries.empty())
        problem("the table lists no names");
    return entries;
}

// Source text without comments and preprocessor lines.
std::string stripComments(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size();) {
        // At the last character compare() sees a one-character substring, which can't equal a
        // two-character mark, so looking ahead needs no bounds test of its own. An unterminated
        // block comment swallows the rest of the text.
        if (in.compare(i, 2, "/*") == 0) {
            const size_t end = in.find("*/", i + 2);
            i = end == std::string::npos ? in.size() : end + 2;
            out += ' ';
        } else if (in.compare(i, 2, "//") == 0) {
            // Stops on the newline without consuming it, so the next line stays separate for the
            // preprocessor pass below.
            i = in.find('\n', i);
            if (i == std::string::npos)
                i = in.size();
        } else {
            out += in[i++];
        }
    }
    std::istringstream lines(out);
    std::string line, kept;
    // Runs after comments are gone, so a '#' that follows a comment on its line is found as well.
    // Dropping these lines keeps "#define ZORVQRX_API" from looking like the start of a
    // declaration to checkDeclared.
    while (std::getline(lines, line)) {
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#')
            continue;
        kept += line + "\n";
    }
    return kept;
}

// Looks for the name followed by "(" or, for data, by an optional array bound and ";". For data
// "limits", the text "int limits[16];" matches. The leading \b stops "Open" from being found
// inside "ReOpen(". The name goes into the pattern unescaped, which relies on it being a plain
// identifier.
bool declares(const std::string& code, const Entry& e)
{
    const std::string pattern = e.kind != "data" ? "\\b" + e.name + "\\s*\\("
                                                 : "\\b" + e.name + "\\s*(\\[[^\\]]*\\])?\\s*;";
    return std::regex_search(code, std::regex(pattern));
}

// Two passes: the first judges each line alone and fills byName, the second follows the twins.
// They can't be merged, since a twin may stand further down the table. byName points into entries,
// which must not change meanwhile.
int checkTable(const std::vector<Entry>& entries)
{
    std::map<std::string, const Entry*> byName;
    const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
    for (const Entry& e : entries) {
        const std::string at = "line " + std::to_string(e.line) + " (" + e.name + "): ";
        if (!std::regex_match(e.name, identifier))
            problem(at + "not an identifier");
        // Needs its own test because a mangled name is a valid identifier and passes the one
        // above.
        if (e.name.rfind("_Z", 0) == 0)
            problem(at + "a mangled C++ name");
        if (e.kind != "func" && e.kind != "data" && e.kind != "c++func")
            problem(at + "kind must be func, data or c++func, not " + e.kind);
        // A datum of the string class is declared in the C++ header too.
        const std::string ending = e.kind == "c++func" || (e.kind == "data" && e.where.size() > 4 &&
                                                           e.where.compare(e.where.size() - 4, 4, ".hpp") == 0)
                                       ? ".hpp"
                                       : ".h";
        if (e.twin != "-" && !std::regex_match(e.twin, identifier))
            problem(at + "twin must be a name or -, not " + e.twin);
        // The second pass would accept this case: the name finds itself, and its twin's twin is
        // again the name.
        if (e.twin == e.name)
            problem(at + "is its own twin");
        // The two kinds of location exclude each other. A public one must start with
        // include/zorvqrx/ and end in the ending chosen above; the length is compared first so
        // that the subtraction for the suffix can't wrap around.
        if (e.cxxOnly()) {
            if (e.header().rfind("include/", 0) == 0)
                problem(at + "a C++-only export must not be declared under include/: " + e.where);
        } else if (e.where.rfind(kPublicDir, 0) != 0 || e.where.size() <= ending.size() ||
                   e.where.compare(e.where.size() - ending.size(), ending.size(), ending) != 0) {
            problem(at + "want a public header " + kPublicDir + "<name>" + ending + " or " + kCxxOnly +
                    "<header>, not " + e.where);
        }
        // emplace keeps the first entry of a repeated name, so the twin pass judges by that one.
        if (!byName.emplace(e.name, &e).second)
            problem(at + "listed twice");
    }
    // The link must hold in both directions. If A names B but B names C, the message is about A; B
    // is then judged by whether C names it back.
    for (const Entry& e : entries) {
        if (e.twin == "-")
            continue;
        auto twin = byName.find(e.twin);
        if (twin == byName.end())
            problem(e.name + ": its twin " + e.twin + " is not in the table");
        else if (twin->second->twin != e.name)
            problem(e.name + ": its twin " + e.twin + " names " + twin->second->twin + " as its twin");
    }
    return g_problems;
}

// Works in both directions: from each entry to its header, then from each public declaration back
// to the table. The first alone would miss a new function nobody listed, the second a listed name
// that was removed from its header.
int checkDeclared(const std::vector<Entry>& entries, const fs::path& sourceDir)
{
    std::map<std::string, std::string> code;  // header -> text without comments
    // Reads and strips a header once and keeps the result for both directions. The returned
    // pointer stays valid when more headers are added, since std::map doesn't move its elements.
    // Null means the file can't be read; that outcome is not cached, so each entry of the header
    // reports it.
    auto headerCode = [&](const std::string& header) -> const std::string* {
        auto it = code.find(header);
        if (it == code.end()) {
            std::string text;
            if (!readFile(sourceDir / header, text))
                return nullptr;
            it = code.emplace(header, stripComments(text)).first;
        }
        return &it->second;
    };

    // Filled for every entry, even when its header fails, so one bad header doesn't also bring up
    // its names as unlisted.
    std::set<std::string> listed;
    for (const Entry& e : entries) {
        listed.insert(e.name);
        const std::string* text = headerCode(e.header());
        if (!text)
            problem(e.name + ": cannot read its header " + e.header());
        else if (!declares(*text, e))
            problem(e.name + ": not declared (as " + e.kind + ") in " + e.header());
    }

    // Every declaration of the public headers is listed, and the umbrella
    // header includes every family header.
    const fs::path publicDir = sourceDir / kPublicDir;
    // Kept as raw text, because stripComments would remove the #include lines searched for below.
    std::string umbrella;
    if (!readFile(publicDir / "zorvqrx.h", umbrella))
        problem("cannot read " + kPublicDir + "zorvqrx.h");
    // [^;] also matches newlines, so a declaration spread over several lines is taken whole. From
    // "ZORVQRX_API int Open(int a);" the group holds " int Open(int a)", without the semicolon;
    // this is why dataName can anchor at the end.
    const std::regex decl("ZORVQRX_API\\b([^;]*);");
    const std::regex funcName("\\b([A-Za-z_][A-Za-z0-9_]*)\\s*\\(");
    const std::regex dataName("\\b([A-Za-z_][A-Za-z0-9_]*)\\s*(\\[[^\\]]*\\])?\\s*$");
    std::vector<fs::path> headers;
    for (const auto& item : fs::directory_iterator(publicDir))
        if (item.path().extension() == ".h" || item.path().extension() == ".hpp")
            headers.push_back(item.path());
    // Directory iteration has no defined order; sorting makes the report the same from run to run.
    std::sort(headers.begin(), headers.end());
    for (const fs::path& path : headers) {
        const std::string file = path.filename().string();
        // Only .h headers have to be included by the umbrella header, and only in the quoted form
        // with the bare file name; a .hpp header is exempt but its declarations are still checked.
        if (file != "zorvqrx.h" && path.extension() == ".h" && umbrella.find("#include \"" + file + "\"") == std::string::npos)
            problem(kPublicDir + "zorvqrx.h does not include " + file);
        const std::string* text = headerCode(kPublicDir + file);
        if (!text) {
            problem("cannot read " + path.string());
            continue;
        }
        for (std::sregex_iterator it(text->begin(), text->end(), decl), end; it != end; ++it) {
            const std::string body = (*it)[1];
            std::smatch name;
            // The leftmost match wins, so in "void Set(int (*cb)(int))" the name is Set, not the
            // later "int (". Only when no name stands before a parenthesis is the data pattern
            // tried, and name then holds the result of that second search.
            const bool isFunc = std::regex_search(body, name, funcName);
            if (!isFunc && !std::regex_search(body, name, dataName)) {
                problem(kPublicDir + file + ": cannot read the declaration: " + body);
                continue;
            }
            if (!listed.count(name[1]))
                problem(kPublicDir + file + " declares " + std::string(name[1]) + ", which the table does not list");
        }
    }
    return g_problems;
}

// Declared ahead because the checks above the definition use it. The default argument belongs here
// alone; C++ does not allow the definition to repeat it.
bool exportedSymbols(const std::string& library, std::map<std::string, std::string>& out,
                     std::set<std::string>* weak = nullptr);

// Names of the free functions of the global namespace among the exported
// C++ symbols ("ConvertToUTF8" of "_Z13ConvertToUTF8PK7CStdStrIwEPS_IcE").
std::set<std::string> exportedCxxFunctions(const std::map<std::string, std::string>& symbols)
{
    // The table has plain names, while a C++ symbol also encodes its parameter types, so the names
    // are recovered by demangling. Overloads fall together into one entry of the set.
    std::set<std::string> names;
    for (const auto& [mangled, kind] : symbols) {
        if (kind != "func" || mangled.rfind("_Z", 0) != 0)
            continue;
        int status = 0;
        // The result is allocated with malloc and owned by the caller, so it is copied into a
        // string and freed before any further exit from the loop.
        char* text = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status != 0 || !text)
            continue;
        const std::string demangled(text);
        std::free(text);
        const size_t paren = demangled.find('(');
        if (paren == std::string::npos)
            continue;
        const std::string name = demangled.substr(0, paren);
        // Drops what isn't a plain global function: "A::Run(int)" leaves "A::Run", which has "::",
        // and "int Max<int>(int, int)" leaves "int Max<int>", where a template's return type
        // brings in a blank.
        if (name.find("::") == std::string::npos && name.find(' ') == std::string::npos)
            names.insert(name);
    }
    return names;
}

// C names are looked up the way a client would, through the loader; C++ names are looked up in the
// set taken from the ELF file, since dlsym would need their mangled form.
int checkDlsym(const std::vector<Entry>& entries, const std::string& library)
{
    std::map<std::string, std::string> symbols;
    if (!exportedSymbols(library, symbols))
        return g_problems;
    const std::set<std::string> cxxFunctions = exportedCxxFunctions(symbols);
    // RTLD_NOW resolves the library's function references at once, so an unresolved one shows up
    // here as a load error. Loading also runs the library's static initialisers. A name without a
    // slash is searched for in the loader's directories, while the ELF reader opens it as a file
    // path; pass a path with a slash.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        problem("dlopen " + library + ": " + dlerror());
        return g_problems;
    }
    int found = 0;
    for (const Entry& e : entries) {
        if (e.kind == "c++func") {
            if (cxxFunctions.count(e.name))
                ++found;
            else
                problem(e.name + ": no exported C++ function of that name (declared in " + e.where + ")");
            continue;
        }
        // Clears an error left from an earlier call; otherwise the dlerror() after the lookup
        // could report an old failure for this name.
        dlerror();
        void* address = dlsym(handle, e.name.c_str());
        const char* error = dlerror();
        if (error || !address)
            problem(e.name + ": not found by dlsym (declared in " + e.where + ")");
        else
            ++found;
    }
    std::cout << found << " of " << entries.size() << " names found in " << library << "\n";
    // The library stays loaded: its static objects may hold threads or
    // pointers that a dlclose would pull from under them.
    return g_problems;
}

// Exported (defined, global or weak, default or protected visibility)
// function and data symbols of the ELF file: name -> "func" or "data"; the
// weak and unique ones also go to weak when given.
bool exportedSymbols(const std::string& library, std::map<std::string, std::string>& out, std::set<std::string>* weak)
{
    // The whole file is held in memory and each ELF record is copied out with memcpy, since an
    // offset in the file need not suit the record's alignment. Every failure is reported before
    // false is returned, so callers simply stop.
    std::string image;
    if (!readFile(library, image)) {
        problem("cannot read " + library);
        return false;
    }
    // Written without adding offset and size, because the sum could wrap. In a 100-byte image with
    // offset 60, a size of 2^64-10 would sum to 50 and seem to fit; here it is compared with 40
    // and refused.
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= image.size() && size <= image.size() - offset; };
    Elf64_Ehdr eh;
    if (!fits(0, sizeof eh)) {
        problem(library + ": too short for an ELF header");
        return false;
    }
    std::memcpy(&eh, image.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))) {
        problem(library + ": not a 64-bit ELF file with section headers");
        return false;
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), image.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    // The first dynamic symbol table decides the result; later sections are not looked at.
    for (const Elf64_Shdr& sh : sections) {
        if (sh.sh_type != SHT_DYNSYM)
            continue;
        // sh_link is the index of the string table with this table's names, so it is checked
        // before it is used as an index. The entry size must equal the struct's because the loop
        // below steps by it.
        if (sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym) || !fits(sh.sh_offset, sh.sh_size)) {
            problem(library + ": bad dynamic symbol table");
            return false;
        }
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        if (!fits(strtab.sh_offset, strtab.sh_size)) {
            problem(library + ": bad dynamic string table");
            return false;
        }
        const char* strings = image.data() + strtab.sh_offset;
        for (uint64_t i = 0; i < sh.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + sh.sh_offset + i * sizeof sym, sizeof sym);
            const unsigned bind = ELF64_ST_BIND(sym.st_info), type = ELF64_ST_TYPE(sym.st_info);
            const unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
            // Undefined symbols are imports. The unused entry at index 0 is undefined too and goes
            // the same way. The name offset must be inside the string table before it is added to
            // strings.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strtab.sh_size)
                continue;
            if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)
                continue;
            if (visibility != STV_DEFAULT && visibility != STV_PROTECTED)
                continue;
            const char* kind = type == STT_FUNC || type == STT_GNU_IFUNC  ? "func"
                               : type == STT_OBJECT || type == STT_TLS    ? "data"
                                                                          : nullptr;
            if (!kind)
                continue;  // linker marks such as _end and __bss_start
            // Bounded by the end of the string table, so a last name without a terminating NUL
            // doesn't run past it.
            const std::string name(strings + sym.st_name, strnlen(strings + sym.st_name, strtab.sh_size - sym.st_name));
            out[name] = kind;
            if (weak && bind != STB_GLOBAL)
                weak->insert(name);
        }
        return true;
    }
    problem(library + ": no dynamic symbol table");
    return false;
}

// The reverse of checkDlsym: starts from what the library exports and asks whether the table knows
// it.
int checkComplete(const std::vector<Entry>& entries, const std::string& library)
{
    std::map<std::string, std::string> symbols;
    if (!exportedSymbols(library, symbols))
        return g_problems;
    std::map<std::string, const Entry*> byName;
    for (const Entry& e : entries)
        byName.emplace(e.name, &e);
    // Names that sanitizer instrumentation adds to an instrumented library.
    const char* const instrumentation[] = {"__odr_asan", "__asan_", "__ubsan_", "__tsan_", "__sanitizer_", "__sancov_"};
    int cNames = 0;
    for (const auto& [name, kind] : symbols) {
        if (name.rfind("_Z", 0) == 0)
            continue;  // C++ linkage
        if (std::any_of(std::begin(instrumentation), std::end(instrumentation),
                        [&](const char* prefix) { return name.rfind(prefix, 0) == 0; }))
            continue;
        // Counted after the two filters, so the printed number leaves out C++ and sanitizer
        // symbols.
        ++cNames;
        auto it = byName.find(name);
        // A "c++func" entry doesn't cover a C symbol of the same name: its own symbol is mangled
        // and was skipped above.
        if (it == byName.end() || it->second->kind == "c++func")
            problem(name + " (" + kind + ") is exported but not in the table");
        else if (it->second->kind != kind)
            problem(name + " is exported as " + kind + " but the table says " + it->second->kind);
    }
    std::cout << cNames << " C-linkage names exported by " << library << "\n";
    return g_problems;
}

// The classes the headers under QRXCommon/ and engine/src/ mark for export.
std::set<std::string> markedClasses(const fs::path& sourceDir)
{
    // The third group is the bare class name, without its namespace. The export macro has to stand
    // between the keyword and the name; a marked forward declaration counts as well.
    static const std::regex marked(R"(\b(class|struct)\s+(MOX_API|ZORVQRX_API)\s+(\w+))");
    std::set<std::string> names;
    for (const char* dir : {"QRXCommon", "engine/src"}) {
        for (const auto& file : fs::recursive_directory_iterator(sourceDir / dir)) {
            std::string text;
            if (file.path().extension() != ".h" || !readFile(file.path(), text))
                continue;
            text = stripComments(text);
            for (std::sregex_iterator it(text.begin(), text.end(), marked), end; it != end; ++it)
                names.insert((*it)[3]);
        }
    }
    return names;
}

// Takes the test library as the list of what exists and the tested library as the list of what is
// visible, then reports marked members found only in the first. Comparing mangled names keeps
// overloads apart.
int checkClasses(const fs::path& sourceDir, const std::string& library, const std::string& testLibrary)
{
    std::map<std::string, std::string> exported, defined;
    std::set<std::string> weak;
    if (!exportedSymbols(library, exported) || !exportedSymbols(testLibrary, defined, &weak))
        return g_problems;
    const std::set<std::string> classes = markedClasses(sourceDir);
    // Joined as "A|B" for the pattern below. A name that begins another does no harm: with Foo and
    // FooBar, "FooBar::run()" can't match as Foo, since "::" or the end must follow, so FooBar is
    // tried. Members of a class nested in a marked one match too.
    std::string alternatives;
    for (const std::string& name : classes)
        alternatives += (alternatives.empty() ? "" : "|") + name;
    // "ns::Name::member(...)", "vtable for ns::Name".
    const std::regex ofMarked("^((vtable|typeinfo|typeinfo name|VTT) for )?(\\w+::)*(" + alternatives + ")(::|$)");
    int checked = 0;
    for (const auto& [mangled, kind] : defined) {
        // Weak symbols, such as those of inline members and template instances, are emitted where
        // they are used, so the library need not provide them.
        if (weak.count(mangled) || mangled.rfind("_Z", 0) != 0)
            continue;
        int status = 0;
        char* text = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        const std::string demangled = status == 0 && text ? text : "";
        std::free(text);
        if (!std::regex_search(demangled, ofMarked))
            continue;
        ++checked;
        if (!exported.count(mangled))
            problem(demangled + ": of a class marked for export, but " + library + " does not export it");
    }
    std::cout << checked << " symbols of " << classes.size() << " marked classes checked in " << library << "\n";
    // Guards against an empty success, for example when a wrong test library is given and nothing
    // matches.
    if (checked == 0)
        problem("no symbol of a marked class found in " + testLibrary);
    return g_problems;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string check = argc > 1 ? argv[1] : "";
    const bool needsLibrary = check == "dlsym" || check == "complete";
    const bool known = needsLibrary || check == "table" || check == "declared";
    // argc includes the program name: 4 for table and declared, 5 with one library, 6 with two.
    // Status 2 sets a wrong call apart from status 1 for problems found.
    if ((!known && check != "classes") || argc != (check == "classes" ? 6 : needsLibrary ? 5 : 4)) {
        std::cerr << "usage: api_exports table|declared <table> <source-dir>\n"
                     "       api_exports dlsym|complete <table> <source-dir> <library>\n"
                     "       api_exports classes <table> <source-dir> <library> <test-library>\n";
        return 2;
    }
    // Read in every mode, so an unreadable or malformed table fails the run even for classes,
    // which otherwise uses only the entry count in the last line.
    const std::vector<Entry> entries = readTable(argv[2]);
    const fs::path sourceDir = argv[3];
    if (check == "table")
        checkTable(entries);
    else if (check == "declared")
        checkDeclared(entries, sourceDir);
    else if (check == "dlsym")
        checkDlsym(entries, argv[4]);
    else if (check == "classes")
        checkClasses(sourceDir, argv[4], argv[5]);
    else
        checkComplete(entries, argv[4]);
    if (g_problems) {
        std::cout << g_problems << " problem(s)\n";
        return 1;
    }
    std::cout << "ok: " << check << " (" << entries.size() << " names in the table)\n";
    return 0;
}
