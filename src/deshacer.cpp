#include "deshacer.h"

#include <zlib.h>
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/digest.h"
#include "core/errors.h"
#include "core/journal.h"
#include "core/listing.h"
#include "core/replacefile.h"

namespace {

constexpr std::string_view kMagia = "QUELVAR-LOTE 1";
constexpr std::string_view kPrefijo = "lote-";
constexpr std::string_view kSufijo = ".deshacer";
constexpr std::size_t kLineaMaxima = 200;
constexpr std::int64_t kSegundosPorDia = 24 * 60 * 60;

std::string NombreDelLote(int numero) {
  char nombre[40];
  std::snprintf(nombre, sizeof nombre, "lote-%06d.deshacer", numero);
  return nombre;
}

// The number of a batch file's name; 0 for any other name.
int NumeroDelNombre(std::string_view nombre) {
  if (!nombre.starts_with(kPrefijo) || !nombre.ends_with(kSufijo)) {
    return 0;
  }
  const std::string_view cifras =
      nombre.substr(kPrefijo.size(), nombre.size() - kPrefijo.size() - kSufijo.size());
  int numero = 0;
  const auto [fin, error] = std::from_chars(cifras.data(), cifras.data() + cifras.size(), numero);
  if (error != std::errc() || fin != cifras.data() + cifras.size() || numero <= 0) {
    return 0;
  }
  return numero;
}

std::vector<int> NumerosGuardados(const std::string& carpeta) {
  std::vector<int> numeros;
  std::vector<std::string> nombres;
  try {
    nombres = qv::FolderEntries(carpeta);
  } catch (const qv::EInOutError&) {
    return numeros;  // no folder yet: no batches
  }
  for (const std::string& nombre : nombres) {
    if (const int n = NumeroDelNombre(nombre)) {
      numeros.push_back(n);
    }
  }
  std::sort(numeros.begin(), numeros.end());
  return numeros;
}

std::uint32_t Crc(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: feed it in pieces.
  while (!bytes.empty()) {
    const std::size_t trozo = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(trozo));
    bytes.remove_prefix(trozo);
  }
  return static_cast<std::uint32_t>(crc);
}

// One record: "<kind> <length> <crc>\n" and the payload.
std::string Entrada(char tipo, std::string_view carga) {
  char cabecera[64];
  std::snprintf(cabecera, sizeof cabecera, "%c %zu %08" PRIx32 "\n", tipo, carga.size(),
                Crc(carga));
  std::string texto = cabecera;
  texto += carga;
  return texto;
}

// One compressor per thread, reset for every map: setting a new one up
// allocates and clears a quarter of a megabyte, many times the work of
// compressing a map.
class Compresor {
 public:
  Compresor() {
    ok_ = deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  Compresor(const Compresor&) = delete;
  Compresor& operator=(const Compresor&) = delete;
  ~Compresor() {
    if (ok_) {
      deflateEnd(&z_);
    }
  }

  // The zlib stream of `bytes`, as compress2 gives it.
  std::string Comprime(std::string_view bytes) {
    if (!ok_ || deflateReset(&z_) != Z_OK) {
      throw qv::EInOutError(qv::winerr::kNotEnoughMemory);
    }
    std::string salida(deflateBound(&z_, static_cast<uLong>(bytes.size())), '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    z_.next_out = reinterpret_cast<Bytef*>(salida.data());
    z_.avail_out = static_cast<uInt>(salida.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) {
      throw qv::EInOutError(qv::winerr::kNotEnoughMemory);
    }
    salida.resize(z_.total_out);
    return salida;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

std::string Comprime(std::string_view bytes) {
  // zlib takes lengths as uInt: a larger map goes the one-shot way.
  if (bytes.size() >= (1u << 30)) {
    uLongf tam = compressBound(static_cast<uLong>(bytes.size()));
    std::string salida(tam, '\0');
    if (compress2(reinterpret_cast<Bytef*>(salida.data()), &tam,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  Z_BEST_SPEED) != Z_OK) {
      throw qv::EInOutError(qv::winerr::kNotEnoughMemory);
    }
    salida.resize(tam);
    return salida;
  }
  thread_local Compresor compresor;
  return compresor.Comprime(bytes);
}

std::optional<std::string> Descomprime(std::string_view comprimido, std::size_t tam) {
  std::string salida(tam, '\0');
  uLongf largo = static_cast<uLongf>(tam);
  if (uncompress(reinterpret_cast<Bytef*>(salida.data()), &largo,
                 reinterpret_cast<const Bytef*>(comprimido.data()),
                 static_cast<uLong>(comprimido.size())) != Z_OK ||
      largo != tam) {
    return std::nullopt;
  }
  return salida;
}

std::string FechaLocal(std::int64_t segundos) {
  const std::time_t t = static_cast<std::time_t>(segundos);
  char texto[32] = "";
  if (const std::tm* local = std::localtime(&t)) {
    std::strftime(texto, sizeof texto, "%Y-%m-%d %H:%M:%S", local);
  }
  return texto;
}

std::int64_t Ahora() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// A batch file read record by record. Reading stops at the first record that
// is incomplete or damaged: the tail a crash cut off.
class LectorDeLote {
 public:
  explicit LectorDeLote(const std::string& ruta) {
    lector_.Open(ruta);
    std::string linea;
    valido_ = lector_.ReadLine(linea, kLineaMaxima) && linea == kMagia;
  }
  // The next record's kind and payload; false at the end. With `leerMapas`
  // false, the payload of map records is skipped, neither read nor checked.
  bool Siguiente(char& tipo, std::string& carga, bool leerMapas = true) {
    if (!valido_) {
      return false;
    }
    std::string linea;
    if (!lector_.ReadLine(linea, kLineaMaxima) || linea.size() < 5 || linea[1] != ' ') {
      return Fin();
    }
    tipo = linea[0];
    std::size_t largo = 0;
    std::uint32_t crc = 0;
    if (std::sscanf(linea.c_str() + 2, "%zu %" SCNx32, &largo, &crc) != 2) {
      return Fin();
    }
    if (tipo == 'M' && !leerMapas) {
      carga.clear();
      return lector_.Skip(largo) || Fin();
    }
    lector_.Read(largo, carga);
    if (carga.size() != largo || Crc(carga) != crc) {
      return Fin();
    }
    return true;
  }

 private:
  bool Fin() {
    valido_ = false;
    return false;
  }
  qv::RecordReader lector_;
  bool valido_ = false;
};

struct Cabecera {
  std::int64_t segundos = 0;
  int deshace = 0;
  std::string fecha;
  std::string carpeta;
};

bool LeeCabecera(std::string_view carga, Cabecera& c) {
  const std::size_t nl1 = carga.find('\n');
  if (nl1 == std::string_view::npos) {
    return false;
  }
  const std::size_t nl2 = carga.find('\n', nl1 + 1);
  if (nl2 == std::string_view::npos) {
    return false;
  }
  const std::string numeros(carga.substr(0, nl1));
  if (std::sscanf(numeros.c_str(), "%" SCNd64 " %d", &c.segundos, &c.deshace) != 2) {
    return false;
  }
  c.fecha = std::string(carga.substr(nl1 + 1, nl2 - nl1 - 1));
  c.carpeta = std::string(carga.substr(nl2 + 1));
  return true;
}

// A map's record keeps its old bytes as they differ from the new ones, which
// the map has to hold for the record to be used: the old bytes are the new
// ones' first `prefijo` bytes, then `medio`, then their last `sufijo` bytes.
// `medio` (lines 2 and 3 of a map whose line ends were CR LF already; more
// of it where they were not) is compressed when it is long.
struct MapaGuardado {
  std::string ruta;
  std::size_t tam = 0;  // of the old bytes
  std::size_t prefijo = 0;
  std::size_t sufijo = 0;
  bool comprimido = false;
  std::string medio;
  std::string huellaNueva;
  std::string huellaVieja;
};

// `medio` is kept as it is up to this size.
constexpr std::size_t kMedioSinComprimir = 512;

std::string CargaDeMapa(const std::string& ruta, std::string_view antes, std::string_view despues) {
  const std::size_t corto = std::min(antes.size(), despues.size());
  std::size_t prefijo = 0;
  while (prefijo < corto && antes[prefijo] == despues[prefijo]) {
    ++prefijo;
  }
  std::size_t sufijo = 0;
  while (sufijo < corto - prefijo &&
         antes[antes.size() - 1 - sufijo] == despues[despues.size() - 1 - sufijo]) {
    ++sufijo;
  }
  const std::string_view medio = antes.substr(prefijo, antes.size() - prefijo - sufijo);
  const bool comprimido = medio.size() > kMedioSinComprimir;
  const std::string guardado = comprimido ? Comprime(medio) : std::string(medio);
  char cabecera[256];
  std::snprintf(cabecera, sizeof cabecera, "%zu %zu %zu %zu %zu %c %s %s\n", ruta.size(),
                antes.size(), prefijo, sufijo, guardado.size(), comprimido ? 'z' : 'b',
                Huella256(despues).c_str(), Huella256(antes).c_str());
  std::string carga = cabecera;
  carga += ruta;
  carga += guardado;
  return carga;
}

bool LeeMapa(std::string_view carga, MapaGuardado& m) {
  const std::size_t nl = carga.find('\n');
  if (nl == std::string_view::npos) {
    return false;
  }
  const std::string cabecera(carga.substr(0, nl));
  std::size_t largoRuta = 0, largoMedio = 0;
  char forma = 0;
  char nuevo[65] = "", viejo[65] = "";
  if (std::sscanf(cabecera.c_str(), "%zu %zu %zu %zu %zu %c %64s %64s", &largoRuta, &m.tam,
                  &m.prefijo, &m.sufijo, &largoMedio, &forma, nuevo, viejo) != 8 ||
      (forma != 'z' && forma != 'b') || nl + 1 + largoRuta + largoMedio != carga.size() ||
      m.prefijo > m.tam || m.sufijo > m.tam - m.prefijo) {
    return false;
  }
  m.comprimido = forma == 'z';
  m.huellaNueva = nuevo;
  m.huellaVieja = viejo;
  m.ruta = std::string(carga.substr(nl + 1, largoRuta));
  m.medio = std::string(carga.substr(nl + 1 + largoRuta));
  return true;
}

// The old bytes of `m`, from `ahora`, the bytes the batch wrote; none when the
// record does not give them back.
std::optional<std::string> BytesViejos(const MapaGuardado& m, std::string_view ahora) {
  if (m.prefijo + m.sufijo > ahora.size()) {
    return std::nullopt;
  }
  const std::size_t largoMedio = m.tam - m.prefijo - m.sufijo;
  std::string viejo(ahora.substr(0, m.prefijo));
  if (m.comprimido) {
    const std::optional<std::string> medio = Descomprime(m.medio, largoMedio);
    if (!medio) {
      return std::nullopt;
    }
    viejo += *medio;
  } else {
    if (m.medio.size() != largoMedio) {
      return std::nullopt;
    }
    viejo += m.medio;
  }
  viejo += ahora.substr(ahora.size() - m.sufijo);
  if (Huella256(viejo) != m.huellaVieja) {
    return std::nullopt;
  }
  return viejo;
}

std::optional<LoteGuardado> LeeLote(const std::string& carpeta, int numero, bool contarMapas) {
  try {
    LectorDeLote lector(qv::JoinPath(carpeta, NombreDelLote(numero)));
    char tipo = 0;
    std::string carga;
    Cabecera c;
    if (!lector.Siguiente(tipo, carga) || tipo != 'H' || !LeeCabecera(carga, c)) {
      return std::nullopt;
    }
    LoteGuardado lote{numero, c.segundos, c.fecha, c.carpeta, c.deshace, 0};
    while (contarMapas && lector.Siguiente(tipo, carga, false)) {
      lote.mapas += tipo == 'M' ? 1 : 0;
      lote.completo = lote.completo || tipo == 'F';
    }
    return lote;
  } catch (const qv::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string Huella256(std::string_view bytes) {
  return qv::Sha256Hex(bytes);
}

std::string CarpetaDeLotes() {
  return qv::JoinPath(qv::JournalFolder(), "lotes");
}

RegistroLote::RegistroLote(std::string carpeta, int deshace)
    : carpeta_(std::move(carpeta)), deshace_(deshace) {}

void RegistroLote::Abre() {
  const std::string carpeta = CarpetaDeLotes();
  const std::vector<int> numeros = NumerosGuardados(carpeta);
  int numero = numeros.empty() ? 1 : numeros.back() + 1;
  while (!fichero_.Create(qv::JoinPath(carpeta, NombreDelLote(numero)))) {
    ++numero;  // another batch took it meanwhile
  }
  const std::int64_t ahora = Ahora();
  std::string cabecera = std::to_string(ahora) + " " + std::to_string(deshace_) + "\n" +
                         FechaLocal(ahora) + "\n" + carpeta_;
  std::string texto(kMagia);
  texto += '\n';
  texto += Entrada('H', cabecera);
  try {
    fichero_.Append(texto);
  } catch (...) {
    fichero_.Discard();
    throw;
  }
  numero_ = numero;
  PodaLotes(ahora);
}

void RegistroLote::Antes(const std::string& ruta, std::string_view antes,
                         std::string_view despues) {
  AntesPreparado(Prepara(ruta, antes, despues));
}

std::string RegistroLote::Prepara(const std::string& ruta, std::string_view antes,
                                  std::string_view despues) const {
  return Entrada('M', CargaDeMapa(ruta, antes, despues));
}

void RegistroLote::AntesPreparado(std::string preparado) {
  if (!fichero_.IsOpen()) {
    Abre();
  }
  if (pendiente_.empty()) {
    pendiente_ = std::move(preparado);
  } else {
    pendiente_ += preparado;
  }
}

void RegistroLote::Asegura() {
  if (pendiente_.empty()) {
    return;
  }
  // One append and one flush for every map recorded since the last time;
  // when they fail, none of those maps is replaced.
  const std::string texto = std::move(pendiente_);
  pendiente_.clear();
  fichero_.Append(texto);
  fichero_.Sync();
}

void RegistroLote::Completa() {
  if (!fichero_.IsOpen()) {
    Abre();
  }
  Asegura();
  fichero_.Append(Entrada('F', ""));
  fichero_.Sync();
}

namespace {

const LoteGuardado* Busca(const std::vector<LoteGuardado>& lotes, int numero) {
  for (const LoteGuardado& lote : lotes) {
    if (lote.numero == numero) {
      return &lote;
    }
  }
  return nullptr;
}

// The newest kept undo of the batch `numero`, if any.
const LoteGuardado* UltimoDeshacer(const std::vector<LoteGuardado>& lotes, int numero) {
  const LoteGuardado* ultimo = nullptr;
  for (const LoteGuardado& lote : lotes) {
    if (lote.deshace == numero) {
      ultimo = &lote;
    }
  }
  return ultimo;
}

LoteGuardado::Estado EstadoDe(const std::vector<LoteGuardado>& lotes, const LoteGuardado& lote,
                              int hondura = 0) {
  const LoteGuardado* ultimo = UltimoDeshacer(lotes, lote.numero);
  if (ultimo == nullptr || hondura > static_cast<int>(lotes.size())) {
    return LoteGuardado::Estado::Vigente;
  }
  if (!ultimo->completo) {
    return LoteGuardado::Estado::DeshechoEnParte;
  }
  switch (EstadoDe(lotes, *ultimo, hondura + 1)) {
    case LoteGuardado::Estado::Vigente:
      return LoteGuardado::Estado::Deshecho;
    case LoteGuardado::Estado::Deshecho:
      return LoteGuardado::Estado::Vigente;  // undone, then redone
    case LoteGuardado::Estado::DeshechoEnParte:
      break;
  }
  return LoteGuardado::Estado::DeshechoEnParte;
}

// The batch a call to DeshaceLote is for: `numero`, or, when that is 0,
// LoteQueDeshacer's. Raises qv::Exception when there is none.
int NumeroQueDeshacer(const std::vector<LoteGuardado>& lotes, int numero) {
  if (numero != 0) {
    return numero;
  }
  if (lotes.empty()) {
    throw qv::Exception("no hay ningún lote que deshacer");
  }
  numero = LoteQueDeshacer(lotes);
  if (numero == 0) {
    throw qv::Exception(
        "no queda ningún lote por deshacer: los guardados están deshechos "
        "(--history los muestra; --undo LOTE deshace uno, también un deshacer)");
  }
  return numero;
}

// The maps the record of batch `numero` keeps, in the order it wrote them,
// and its header in `cabecera`. Raises qv::Exception when there is no such
// batch or its record cannot be read.
std::vector<MapaGuardado> LeeMapasDelLote(const std::string& carpeta, int numero,
                                          Cabecera& cabecera) {
  const std::string nombreLote = "el lote " + std::to_string(numero);
  std::vector<MapaGuardado> mapas;
  try {
    LectorDeLote lector(qv::JoinPath(carpeta, NombreDelLote(numero)));
    char tipo = 0;
    std::string carga;
    if (!lector.Siguiente(tipo, carga) || tipo != 'H' || !LeeCabecera(carga, cabecera)) {
      throw qv::Exception("no se puede leer el registro de " + nombreLote);
    }
    while (lector.Siguiente(tipo, carga)) {
      MapaGuardado m;
      if (tipo == 'M' && LeeMapa(carga, m)) {
        mapas.push_back(std::move(m));
      }
    }
  } catch (const qv::EInOutError& e) {
    if (e.ErrorCode() == qv::winerr::kFileNotFound) {
      throw qv::Exception("no hay ningún lote " + std::to_string(numero));
    }
    throw qv::Exception("no se puede leer el registro de " + nombreLote + ": " + e.Message());
  }
  return mapas;
}

// What the cut-off undo `cortado` restored is recorded again in `registro`,
// so that undoing this undo redoes the whole batch.
void RetomaDeshacerCortado(const std::string& carpeta, int cortado, RegistroLote& registro) {
  try {
    LectorDeLote lector(qv::JoinPath(carpeta, NombreDelLote(cortado)));
    char tipo = 0;
    std::string carga;
    while (lector.Siguiente(tipo, carga)) {
      if (tipo == 'M') {
        registro.AntesPreparado(Entrada('M', carga));
      }
    }
  } catch (const qv::EInOutError&) {
    // Gone meanwhile: its maps are undone all the same.
  }
  registro.Asegura();
}

// Gives the map `m` its old bytes back when it holds exactly what the batch
// (`nombreLote`, as messages name it) wrote, recording them in `registro`
// first; any other map is left alone.
MapaDeshecho DeshaceMapa(const MapaGuardado& m, const std::string& nombreLote,
                         RegistroLote& registro) {
  MapaDeshecho hecho;
  hecho.ruta = m.ruta;
  auto deja = [&](MapaDeshecho::Estado estado, std::string mensaje) {
    hecho.estado = estado;
    hecho.mensaje = std::move(mensaje);
  };
  try {
    const std::string ahora = qv::ReadWholeFile(m.ruta);
    const std::string huella = Huella256(ahora);
    if (huella == m.huellaVieja) {
      deja(MapaDeshecho::Estado::SinCambios, {});
    } else if (huella != m.huellaNueva) {
      deja(MapaDeshecho::Estado::Cambiado,
           m.ruta + ": ha cambiado desde " + nombreLote + "; no se ha restaurado");
    } else if (const std::optional<std::string> viejo = BytesViejos(m, ahora); !viejo) {
      deja(MapaDeshecho::Estado::Fallido,
           m.ruta + ": el registro de " + nombreLote + " está dañado; no se ha restaurado");
    } else {
      registro.Antes(m.ruta, ahora, *viejo);
      registro.Asegura();
      qv::ReplaceOptions opciones;
      opciones.previous = ahora;
      qv::ReplaceFile(m.ruta, *viejo, opciones);
      deja(MapaDeshecho::Estado::Restaurado, {});
    }
  } catch (const qv::EInOutError& e) {
    if (e.ErrorCode() == qv::winerr::kFileNotFound || e.ErrorCode() == qv::winerr::kPathNotFound) {
      deja(MapaDeshecho::Estado::Cambiado, m.ruta + ": ya no existe; no se ha restaurado");
    } else {
      deja(MapaDeshecho::Estado::Fallido, m.ruta + ": " + e.Message());
    }
  } catch (const qv::Exception& e) {
    deja(MapaDeshecho::Estado::Fallido, e.Message());
  }
  return hecho;
}

// Counts a map that ended in `estado` in `resultado`.
void CuentaMapa(ResultadoDeshacer& resultado, MapaDeshecho::Estado estado) {
  switch (estado) {
    case MapaDeshecho::Estado::Restaurado:
      ++resultado.restaurados;
      break;
    case MapaDeshecho::Estado::SinCambios:
      ++resultado.sinCambios;
      break;
    case MapaDeshecho::Estado::Cambiado:
      ++resultado.cambiados;
      break;
    case MapaDeshecho::Estado::Fallido:
      ++resultado.fallidos;
      break;
  }
}

}  // namespace

std::vector<LoteGuardado> Historial() {
  std::vector<LoteGuardado> lotes;
  const std::string carpeta = CarpetaDeLotes();
  for (const int numero : NumerosGuardados(carpeta)) {
    if (std::optional<LoteGuardado> lote = LeeLote(carpeta, numero, true)) {
      lotes.push_back(std::move(*lote));
    }
  }
  for (LoteGuardado& lote : lotes) {
    lote.estado = EstadoDe(lotes, lote);
  }
  return lotes;
}

int LoteQueDeshacer(const std::vector<LoteGuardado>& lotes) {
  for (auto lote = lotes.rbegin(); lote != lotes.rend(); ++lote) {
    if (lote->deshace == 0) {
      if (lote->estado != LoteGuardado::Estado::Deshecho) {
        return lote->numero;
      }
      continue;
    }
    // An undo cut off, of a batch that is no undo: finished by the next one.
    const LoteGuardado* deshecho = Busca(lotes, lote->deshace);
    if (!lote->completo && deshecho != nullptr && deshecho->deshace == 0 &&
        UltimoDeshacer(lotes, deshecho->numero) == &*lote) {
      return deshecho->numero;
    }
  }
  return 0;
}

void PodaLotes(std::int64_t ahora) {
  const std::string carpeta = CarpetaDeLotes();
  const std::vector<int> numeros = NumerosGuardados(carpeta);
  for (std::size_t i = 0; i < numeros.size(); ++i) {
    bool quita = numeros.size() - i > kLotesGuardados;
    if (!quita) {
      const std::optional<LoteGuardado> lote = LeeLote(carpeta, numeros[i], false);
      quita = lote && ahora - lote->segundos > kDiasGuardados * kSegundosPorDia;
    }
    if (quita) {
      qv::RemoveFileQuietly(qv::JoinPath(carpeta, NombreDelLote(numeros[i])));
    }
  }
}

ResultadoDeshacer DeshaceLote(int numero, const std::function<void(const MapaDeshecho&)>& alMapa,
                              const std::function<bool()>& parar) {
  const std::string carpeta = CarpetaDeLotes();
  const std::vector<LoteGuardado> lotes = Historial();
  numero = NumeroQueDeshacer(lotes, numero);
  // An undo of this batch that was cut off: this one finishes it.
  const LoteGuardado* cortado = UltimoDeshacer(lotes, numero);
  if (cortado != nullptr && cortado->completo) {
    cortado = nullptr;
  }
  const std::string nombreLote = "el lote " + std::to_string(numero);
  Cabecera cabecera;
  const std::vector<MapaGuardado> mapas = LeeMapasDelLote(carpeta, numero, cabecera);

  ResultadoDeshacer resultado;
  resultado.lote = numero;
  resultado.termina = cortado != nullptr;
  RegistroLote registro(cabecera.carpeta, numero);
  if (cortado != nullptr) {
    RetomaDeshacerCortado(carpeta, cortado->numero, registro);
  }
  // Last map first: a map the batch wrote twice ends as it was before both.
  for (auto m = mapas.rbegin(); m != mapas.rend(); ++m) {
    if (parar && parar()) {
      resultado.parado = true;
      break;
    }
    const MapaDeshecho hecho = DeshaceMapa(*m, nombreLote, registro);
    CuentaMapa(resultado, hecho.estado);
    if (alMapa) {
      alMapa(hecho);
    }
  }
  // Every map of the batch went through: the undo is complete (and, for one
  // that finishes a cut-off undo, said so even when it changed nothing).
  // A map that failed is tried again by the next undo.
  if ((registro.Numero() != 0 || cortado != nullptr) && resultado.fallidos == 0 &&
      !resultado.parado) {
    registro.Completa();
  }
  resultado.loteDeshacer = registro.Numero();
  return resultado;
}
