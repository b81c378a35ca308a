/*
 * Turns the command line into an Options in one pass from left to right. Parse takes each argument
 * through an Arguments cursor, looks an option up in kOptions and hands the cursor to its handler,
 * which takes its own value from it. An empty optional means go on; a status ends the parse at
 * once, so what follows on the line is not looked at. Rules between options wait until the loop is
 * over, so their order on the line does not matter.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "output.h"

#ifndef QUELVAR_VERSION
#define QUELVAR_VERSION "0"
#endif

// A const array at namespace scope is local to its file unless declared extern before, so this
// definition needs the declaration in options.h to be usable elsewhere.
const char kUso[] =
    "Uso: quelvar-cli [--dry-run] [--program PROGRAMA [--params TEXTO]] [--settings]\n"
    "                 [--extensions LISTA] [--jobs N] [--recursive] [--report FICHERO]\n"
    "                 CARPETA\n"
    "       quelvar-cli --undo [LOTE]\n"
    "       quelvar-cli --history\n";

namespace {

constexpr char kAyuda[] =
    "Reetiqueta los ficheros .map de OziExplorer de CARPETA: en cada uno, la línea 2 pasa a\n"
    "nombrar el fichero .map (hasta su primer punto) con la extensión de la imagen que tiene\n"
    "al lado (TIF, PNG, JPG, GIF, BMP, ECW, SID, OZF, OZF2, OZFX3 o JP2; TIF si no hay\n"
    "ninguna), y la línea 3 la imagen con un nombre con el que los lectores la encuentran.\n"
    "Un mapa sin imagen propia cuya línea 3 nombra otra imagen que existe no se modifica.\n"
    "Cada mapa se reescribe entero o se deja como estaba.\n"
    "\n"
    "Opciones:\n"
    "  --program PROGRAMA  ejecuta PROGRAMA una vez por mapa, después de reetiquetarlo, con\n"
    "                      los parámetros, \"ruta del mapa sin extensión\" y \"ruta sin\n"
    "                      extensión.*\"; este último se expande a los ficheros del mapa,\n"
    "                      como lo haría un shell; la carpeta es el directorio actual del\n"
    "                      programa\n"
    "  --params TEXTO      parámetros del programa (vacíos si no se dan)\n"
    "  --settings          toma el programa, los parámetros y si se ejecuta del fichero de\n"
    "                      ajustes Vadelfo.ini de la ventana; las opciones explícitas mandan\n"
    "  --extensions LISTA  extensiones de imagen, separadas por comas y por orden de\n"
    "                      preferencia, en lugar de la lista de siempre\n"
    "  --jobs N            mapas que se preparan a la vez cuando no se ejecuta ningún\n"
    "                      programa (16 si no se da); con programa, siempre de uno en uno\n"
    "  --dry-run           no cambia nada ni ejecuta nada: muestra lo que haría con cada mapa\n"
    "  --recursive         recorre también las subcarpetas de CARPETA, por orden, cada una\n"
    "                      como la carpeta principal (sin las ocultas); los enlaces\n"
    "                      simbólicos a carpetas no se siguen. Los mapas se nombran por su\n"
    "                      ruta desde CARPETA y el programa se ejecuta en la carpeta del\n"
    "                      mapa\n"
    "  --report FICHERO    escribe en FICHERO un objeto JSON por línea y por mapa con lo que\n"
    "                      se hizo con él; con \"-\", en la salida estándar en lugar de las\n"
    "                      líneas con tabuladores\n"
    "  --undo [LOTE]       deshace el último lote que no es un deshacer ni está deshecho, o\n"
    "                      termina un deshacer que se cortó; con LOTE, ese lote (con el\n"
    "                      número de un deshacer, lo rehace): cada mapa que sigue tal como\n"
    "                      lo dejó el lote recupera sus bytes de antes; uno que ha cambiado\n"
    "                      desde entonces se deja como está y se avisa\n"
    "  --history           lista los lotes guardados: número, fecha, carpeta, mapas y si\n"
    "                      está deshecho (o en parte) o deshace otro\n"
    "  --help              muestra esta ayuda\n"
    "  --version           muestra la versión\n"
    "\n"
    "Salida: una línea por mapa reetiquetado, con el nombre del fichero, un tabulador y la\n"
    "línea 2 nueva (y otro tabulador y la línea 3 si es distinta). Con --dry-run: el\n"
    "fichero, las líneas 2 y 3 y \"imagen encontrada\" o \"sin imagen\". Un nombre con\n"
    "comillas, barras invertidas o caracteres de control se escribe entre comillas dobles,\n"
    "con esos caracteres escapados como en C.\n"
    "Los mensajes y el final (\"Hecho\" o \"Cancelado\", y lo que conviene revisar) van a la\n"
    "salida de errores.\n"
    "Ctrl-C o SIGTERM paran el lote: con programa, como el botón \"Parar\", terminan el\n"
    "mapa en curso y su programa, y no empieza el siguiente; sin programa, se terminan los\n"
    "mapas que ya estaban en marcha (hasta 256, en orden) y no se empieza ninguno más.\n"
    "Con --undo, paran tras el mapa en curso; el siguiente --undo termina lo que falte.\n"
    "\n"
    "Estado de salida: 0 si todo fue bien (también con mapas sin modificar u omitidos), 1 si\n"
    "falló algún mapa o algún programa terminó con error, 2 por un uso incorrecto, una\n"
    "carpeta que no se puede leer, un programa que no se puede iniciar o una salida que no\n"
    "se puede escribir, 130 si se paró, 141 si se cerró la tubería de la salida (| head).\n"
    "\n"
    "Ejemplo:\n"
    "  quelvar-cli --program zip --params \"-m -j -q\" /srv/mapas/sierra\n"
    "deja un hoja1.zip por mapa con el mapa y su imagen (sin carpetas), que pasan al .zip.\n"
    "\n"
    "Cada lote que cambia mapas (también desde la ventana) guarda lo que reemplazó en\n"
    "$XDG_STATE_HOME/quelvar/lotes (~/.local/state/quelvar/lotes): los 20 últimos lotes, de\n"
    "30 días como mucho.\n";

// A batch number as --undo takes it: 1 to 6 digits, not 0.
bool IsBatchNumber(std::string_view text) {
  // The empty test comes first because text[0] is read after it. Six digits at most keep the value
  // at 999999 or less, which fits the int that TakeBatchNumber makes of it. "42" passes; "007" and
  // "1000000" do not.
  if (text.empty() || text.size() > 6 || text == "0" || text[0] == '0') {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// Writes `text` as a message and the usage lines; the status of a refused
// command line.
int Refuse(const std::string& text) {
  Message(nullptr, text);
  std::fputs(kUso, stderr);
  return kExitUsage;
}

// The command line's arguments, taken one at a time.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

  bool Done() const { return next_ >= argc_; }
  // Call only while Done() is false: nothing here checks for the end. The view points into argv,
  // not into a copy.
  std::string_view Take() { return argv_[next_++]; }

  // The value that follows `option`, taken; none, with a message, when the
  // command line ends first.
  std::optional<std::string> Value(std::string_view option) {
    // Whatever comes next is the value, even when empty or with a leading dash: "--params -m"
    // needs that, and "--program --dry-run" makes "--dry-run" the program.
    if (Done()) {
      Message(nullptr, "falta el valor de " + std::string(option));
      return std::nullopt;
    }
    return std::string(Take());
  }

  // The next argument, taken, when it is a batch number.
  std::optional<int> TakeBatchNumber() {
    // Looks before taking, so an argument that is no batch number stays for Parse. In "--undo
    // maps", "maps" becomes the folder and CheckCombination then refuses the line.
    if (Done() || !IsBatchNumber(argv_[next_])) {
      return std::nullopt;
    }
    return std::atoi(argv_[next_++]);
  }

 private:
  int argc_;
  char** argv_;
  int next_ = 1;
};

// What an option does with the arguments that follow it and the options
// parsed; returns the exit status to end with, if any.
using OptionHandler = std::optional<int> (*)(std::string_view option, Arguments& args, Options& o);

std::optional<int> ShowHelp(std::string_view, Arguments&, Options&) {
  std::fputs(kUso, stdout);
  std::fputs(kAyuda, stdout);
  return kExitOk;
}

std::optional<int> ShowVersion(std::string_view, Arguments&, Options&) {
  std::printf("quelvar-cli %s\n", QUELVAR_VERSION);
  return kExitOk;
}

// The member is a template argument, not a capture, so each instance is a plain function that fits
// OptionHandler and can stand in the constexpr table.
template <bool Options::*flag>
std::optional<int> SetFlag(std::string_view, Arguments&, Options& o) {
  o.*flag = true;
  return std::nullopt;
}

template <std::optional<std::string> Options::*field>
std::optional<int> TakeValue(std::string_view option, Arguments& args, Options& o) {
  // Tests whether a value was there, not its text, so an empty value is accepted. Value has
  // already written the message when it is missing. A repeated option overwrites: the last one
  // wins.
  if (!(o.*field = args.Value(option))) {
    return kExitUsage;
  }
  return std::nullopt;
}

std::optional<int> TakeUndo(std::string_view, Arguments& args, Options& o) {
  // A missing number is stored as 0, the last batch. A user cannot type that 0, because
  // IsBatchNumber refuses it. The optional is set either way, which is how CheckCombination sees
  // that --undo was given.
  o.undo = args.TakeBatchNumber().value_or(0);
  return std::nullopt;
}

std::optional<int> TakeJobs(std::string_view option, Arguments& args, Options& o) {
  const std::optional<std::string> n = args.Value(option);
  if (!n) {
    return kExitUsage;
  }
  char* end = nullptr;
  const unsigned long jobs = std::strtoul(n->c_str(), &end, 10);
  // strtoul accepts more than is wanted. It skips leading blanks and takes a sign, hence the test
  // that the first character is a digit; it stops at the first character it cannot use, hence the
  // test of *end, which refuses "8x". A number too large comes back as ULONG_MAX and fails the
  // upper limit. "08" is read in base 10 and gives 8.
  if (n->empty() || *end != '\0' || (*n)[0] < '0' || (*n)[0] > '9' || jobs < 1 || jobs > 256) {
    return Refuse("--jobs va con un número de 1 a 256, no " + Quoted(*n));
  }
  o.jobs = static_cast<unsigned>(jobs);
  return std::nullopt;
}

struct OptionEntry {
  std::string_view name;
  OptionHandler handle;
};

// A new option takes a handler and an entry here; kUso and kAyuda are separate texts, to be
// updated by hand.
constexpr OptionEntry kOptions[] = {
    {"--help", ShowHelp},
    {"-h", ShowHelp},
    {"--version", ShowVersion},
    {"--dry-run", SetFlag<&Options::dryRun>},
    {"--settings", SetFlag<&Options::settings>},
    {"--program", TakeValue<&Options::program>},
    {"--params", TakeValue<&Options::params>},
    {"--recursive", SetFlag<&Options::recursive>},
    {"--report", TakeValue<&Options::report>},
    {"--history", SetFlag<&Options::history>},
    {"--undo", TakeUndo},
    {"--jobs", TakeJobs},
    {"--extensions", TakeValue<&Options::extensions>},
};

const OptionEntry* FindOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    // Whole names only: "--jobs=4" and "--recur" match nothing and end as unknown options.
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

// An argument that is no option: the folder.
bool IsOperand(std::string_view a) {
  // An empty argument counts as the folder but leaves the directory empty, so the parse still ends
  // with the missing folder message unless another argument names one.
  return a.empty() || a[0] != '-' || a == "-";
}

// The options that go together, once all are parsed.
std::optional<int> CheckCombination(const Options& o) {
  // o.undo is tested for presence, not for value, so a plain --undo, stored as 0, comes in here
  // too.
  if (o.history || o.undo) {
    const bool alone = o.directory.empty() && !o.dryRun && !o.settings && !o.program && !o.params &&
                       !o.extensions && !o.recursive && !o.report && !(o.history && o.undo);
    if (!alone) {
      return Refuse(std::string(o.history ? "--history" : "--undo") + " va sola");
    }
    return std::nullopt;
  }
  if (o.directory.empty()) {
    return Refuse("falta la CARPETA");
  }
  // Parameters need a program to go to; --settings counts because the settings file may supply it.
  if (o.params && !o.program && !o.settings) {
    return Refuse("--params va con --program o --settings");
  }
  return std::nullopt;
}

}  // namespace

// Parses the command line; returns the exit status to end with, if any.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  // `o` is expected with its defaults: a directory already set would make the first folder look
  // like a second one.
  Arguments args(argc, argv);
  bool endOfOptions = false;
  while (!args.Done()) {
    const std::string_view a = args.Take();
    if (endOfOptions || IsOperand(a)) {
      if (!o.directory.empty()) {
        return Refuse("sobra el argumento " + Quoted(a));
      }
      o.directory = std::string(a);
    } else if (a == "--") {
      // From here on a leading dash means nothing, so "-- -sierra" names the folder "-sierra".
      endOfOptions = true;
    } else if (const OptionEntry* option = FindOption(a)) {
      if (const std::optional<int> status = option->handle(a, args, o)) {
        return status;
      }
    } else {
      return Refuse("opción desconocida " + Quoted(a));
    }
  }
  return CheckCombination(o);
}
