// quelvar-cli: the batch of the window program without a window.
//
// Lists a folder as the window's file list does, relabels every listed map in
// list order and, when asked to, runs the per-map program once per map.
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajustes.h"
#include "errors.h"
#include "inifile.h"
#include "listing.h"
#include "misfunc.h"
#include "process.h"
#include "relabel.h"
#include "resumen.h"
#include "startup.h"

#ifndef QUELVAR_VERSION
#define QUELVAR_VERSION "0"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitMapFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

constexpr char kUso[] =
    "Uso: quelvar-cli [--dry-run] [--program PROGRAMA [--params TEXTO]] [--settings]\n"
    "                 [--extensions LISTA] CARPETA\n";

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
    "  --dry-run           no cambia nada ni ejecuta nada: muestra lo que haría con cada mapa\n"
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
    "Ctrl-C o SIGTERM paran el lote como el botón \"Parar\": termina el mapa en curso y su\n"
    "programa, y no empieza el siguiente.\n"
    "\n"
    "Estado de salida: 0 si todo fue bien (también con mapas sin modificar u omitidos), 1 si\n"
    "falló algún mapa o algún programa terminó con error, 2 por un uso incorrecto, una\n"
    "carpeta que no se puede leer o un programa que no se puede iniciar, 130 si se paró.\n"
    "\n"
    "Ejemplo:\n"
    "  quelvar-cli --program zip --params \"-m -j -q\" /srv/mapas/sierra\n"
    "deja un hoja1.zip por mapa con el mapa y su imagen (sin carpetas), que pasan al .zip.\n";

std::atomic<bool> gStop{false};

void OnStopSignal(int) {
  gStop.store(true);
}

struct Options {
  bool dryRun = false;
  bool settings = false;
  std::optional<std::string> program;
  std::optional<std::string> params;
  std::optional<std::string> extensions;
  std::string directory;
};

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Appends `c` as C writes it inside a string literal.
void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (IsControl(c)) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\%03o", c);
        out += esc;
      } else {
        out += static_cast<char>(c);
      }
  }
}

// Writes a file name so that one line of output is one map: names holding a
// double quote, a backslash or a control character are quoted, C style.
std::string Quoted(std::string_view name) {
  bool plain = true;
  for (const unsigned char c : name) {
    if (IsControl(c) || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    return std::string(name);
  }
  std::string out = "\"";
  for (const unsigned char c : name) {
    AppendEscaped(out, c);
  }
  out += '"';
  return out;
}

// A message as one line that a terminal shows as it is: control characters
// (from a file name, say) are written as C escapes.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (IsControl(c)) {
      AppendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The progress line on a terminal, redrawn in place.
class Progress {
 public:
  explicit Progress(std::size_t total)
      : total_(total),
        on_(::isatty(STDERR_FILENO) == 1),
        start_(std::chrono::steady_clock::now()) {}

  void Show(std::size_t done, std::string_view map) {
    if (!on_) {
      return;
    }
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    std::fprintf(stderr, "\r\x1b[K%zu/%zu  %s  %lld:%02lld", done, total_, Quoted(map).c_str(),
                 static_cast<long long>(secs / 60), static_cast<long long>(secs % 60));
    std::fflush(stderr);
    shown_ = true;
  }

  // Clears the line, so that a message can take its place.
  void Clear() {
    if (shown_) {
      std::fputs("\r\x1b[K", stderr);
      std::fflush(stderr);
      shown_ = false;
    }
  }

 private:
  std::size_t total_;
  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

void Message(Progress* progress, const std::string& text) {
  if (progress != nullptr) {
    progress->Clear();
  }
  std::fprintf(stderr, "quelvar-cli: %s\n", Printable(text).c_str());
}

// Parses the command line; returns the exit status to end with, if any.
std::optional<int> Parse(int argc, char** argv, Options& o) {
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](const char* option) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        Message(nullptr, std::string("falta el valor de ") + option);
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      if (!o.directory.empty()) {
        Message(nullptr, "sobra el argumento " + Quoted(a));
        std::fputs(kUso, stderr);
        return kExitUsage;
      }
      o.directory = std::string(a);
    } else if (a == "--") {
      endOfOptions = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUso, stdout);
      std::fputs(kAyuda, stdout);
      return kExitOk;
    } else if (a == "--version") {
      std::printf("quelvar-cli %s\n", QUELVAR_VERSION);
      return kExitOk;
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (a == "--settings") {
      o.settings = true;
    } else if (a == "--program") {
      if (!(o.program = value("--program"))) {
        return kExitUsage;
      }
    } else if (a == "--params") {
      if (!(o.params = value("--params"))) {
        return kExitUsage;
      }
    } else if (a == "--extensions") {
      if (!(o.extensions = value("--extensions"))) {
        return kExitUsage;
      }
    } else {
      Message(nullptr, "opción desconocida " + Quoted(a));
      std::fputs(kUso, stderr);
      return kExitUsage;
    }
  }
  if (o.directory.empty()) {
    Message(nullptr, "falta la CARPETA");
    std::fputs(kUso, stderr);
    return kExitUsage;
  }
  if (o.params && !o.program && !o.settings) {
    Message(nullptr, "--params va con --program o --settings");
    std::fputs(kUso, stderr);
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  qv::StartUp("quelvar-cli");
  Options options;
  if (const auto status = Parse(argc, argv, options)) {
    return *status;
  }

  // What runs per map: as the window would show it, explicit options first.
  Ajustes ajustes;
  ajustes.activo = false;
  if (options.settings) {
    const qv::IniFile ficheroIni(kFicheroAjustes);
    ajustes = LeeAjustes(ficheroIni);
  }
  if (options.program) {
    ajustes.programa = *options.program;
    ajustes.activo = true;
    ajustes.parametros.clear();
  }
  if (options.params) {
    ajustes.parametros = *options.params;
  }

  std::vector<std::string> extensiones = kExtensionesImagen;
  if (options.extensions) {
    try {
      extensiones = ParseExtensionList(*options.extensions);
    } catch (const qv::Exception& e) {
      Message(nullptr, e.Message());
      std::fputs(kUso, stderr);
      return kExitUsage;
    }
  }

  std::vector<std::string> mapas;
  std::string carpeta;
  try {
    mapas = qv::ListFiles(options.directory, "*.MAP");
    carpeta = qv::CurrentDirectory();
  } catch (const qv::Exception& e) {
    Message(nullptr, Quoted(options.directory) + ": " + e.Message());
    return kExitUsage;
  }

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  // The terminal's Ctrl-C is for this tool alone: the program of the map in
  // progress runs to its end.
  qv::SetProgramsInOwnProcessGroup(true);

  Progress progress(mapas.size());
  std::vector<std::string> lineas;
  ResumenLote resumen;
  bool failed = false;
  std::size_t done = 0;
  for (const auto& item : mapas) {
    if (gStop.load()) {
      break;
    }
    progress.Show(done, item);
    ++done;
    const std::string rutaMapa = RutaDelMapa(carpeta, item);
    RelabelResult result;
    try {
      result = options.dryRun ? PlanRelabel(rutaMapa, extensiones, lineas)
                              : RelabelMap(rutaMapa, extensiones, lineas);
    } catch (const qv::ESkipped& e) {
      Message(&progress, e.Message());  // names the map already
      resumen.Omitido(Quoted(item));
      continue;
    } catch (const qv::EInOutError& e) {
      Message(&progress, Quoted(rutaMapa) + ": " + e.Message());
      failed = true;
      continue;
    } catch (const qv::Exception& e) {
      Message(&progress, e.Message());  // names the map already
      failed = true;
      continue;
    }
    if (result.outcome == RelabelResult::Outcome::Kept) {
      Message(&progress, result.message);
      resumen.Conservado(Quoted(item));
      continue;
    }
    progress.Clear();
    if (options.dryRun) {
      std::printf("%s\t%s\t%s\t%s\n", Quoted(item).c_str(), Quoted(result.titulo).c_str(),
                  Quoted(result.imagen).c_str(),
                  result.imageFound ? "imagen encontrada" : "sin imagen");
      continue;
    }
    if (result.imagen == result.titulo) {
      std::printf("%s\t%s\n", Quoted(item).c_str(), Quoted(result.titulo).c_str());
    } else {
      std::printf("%s\t%s\t%s\n", Quoted(item).c_str(), Quoted(result.titulo).c_str(),
                  Quoted(result.imagen).c_str());
    }
    std::fflush(stdout);
    if (ajustes.activo) {
      qv::ProgramEnd fin;
      try {
        fin = EsperaPrograma(EjecutaPrograma(
            ajustes.programa, ParametrosDelMapaPorPartes(ajustes.parametros, rutaMapa)));
      } catch (const qv::Exception& e) {
        Message(&progress, e.Message() + ": " + ajustes.programa);
        return kExitUsage;
      }
      if (fin.Failed()) {
        Message(&progress, Quoted(rutaMapa) + ": " + FinDelPrograma(fin));
        resumen.ProgramaFallido(Quoted(item));
        failed = true;
      }
    }
  }
  progress.Clear();
  // As in the window: a stop asked for during the last map still cancels.
  const bool stopped = gStop.load();
  // The names in the summary are quoted already.
  std::fprintf(stderr, "%s\n", resumen.Texto(stopped ? "Cancelado" : "Hecho").c_str());
  if (stopped) {
    return kExitStopped;
  }
  return failed ? kExitMapFailed : kExitOk;
}
