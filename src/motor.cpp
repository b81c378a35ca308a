#include "motor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/errors.h"
#include "core/replacemany.h"
#include "core/workpool.h"

namespace {

// One map in flight.
struct Plaza {
  bool lista = false;  // prepared (or failed): the main thread may take it
  StepResult r;
  MapaPreparado mapa;
  std::string entrada;       // its entry in the undo record, worked out ahead (Registro::Prepara)
  std::exception_ptr fatal;  // an error that is no qv::Exception
};

// What follows a group's renames, away from the main thread: the flush of
// their folders, which makes the renames durable, and only then the old
// files' last descriptors closed (and the new ones'), which frees the old
// files' blocks once nothing on disk leads to them any more.
struct Cierre {
  std::vector<std::string> carpetas;
  std::vector<qv::StagedReplacement> viejos;

  void VuelcaCarpetas() {
    for (const std::string& carpeta : carpetas) {
      qv::fileio::SyncFolder(carpeta);
    }
    carpetas.clear();
  }
  void Haz() {
    VuelcaCarpetas();
    viejos.clear();
  }
};

// The old files a worker closes at a time, the closes of a group shared out.
constexpr std::size_t kCierresPorTarea = 8;

// The maps that may hold descriptors at once, two each (the old file's and
// the new one's), in flight or committed and still to be closed: 512
// descriptors and the tool's own few stay well within the usual limit of
// 1,024 open files, however far the closes fall behind.
constexpr std::size_t kMapasAbiertos = 256;

// Marks `r` failed with the exception being handled.
void Falla(StepResult& r) {
  r.outcome = StepResult::Outcome::Failed;
  r.error = std::current_exception();
}

// One run of the engine. The main thread lets maps start (Admite), waits
// for a group of them to be ready (EsperaGrupo), records them for undo
// (AseguraDeshacer), puts them in place (Pon) and reports them (Informa);
// the workers prepare the maps (Prepara) and close what a group left open
// (Cierra).
class Motor {
 public:
  Motor(std::size_t n, const std::function<std::string(std::size_t)>& rutaDe,
        const MotorLote& motor);
  Motor(const Motor&) = delete;
  Motor& operator=(const Motor&) = delete;
  // The workers are told to stop, and are done, before the maps in flight go
  // (and their temporary files with them).
  ~Motor();

  // Runs the batch; returns the maps handled.
  std::size_t Ejecuta();

 private:
  Plaza& plaza(std::size_t i) { return plazas_[i % plazas_.size()]; }
  bool Reemplaza(std::size_t i) { return plaza(i).r.outcome == StepResult::Outcome::Relabelled; }

  // The main thread's steps, for the maps from hechos_ on.
  void Admite();
  std::size_t EsperaGrupo();
  std::size_t PrimerFallo(std::size_t fin);
  std::size_t AseguraDeshacer(std::size_t fin, std::size_t corte);
  std::size_t Pon(std::size_t corte);
  std::size_t Informa(std::size_t fin, std::size_t corte);

  // The workers' steps.
  void Trabaja();
  Plaza Prepara(std::size_t i);
  void Cierra(Cierre& cierre);
  void Cerrados(std::size_t cuantos);

  const std::size_t n_;
  const std::function<std::string(std::size_t)>& rutaDe_;
  const MotorLote& motor_;
  // As many maps in flight as may hold descriptors, so that the workers keep
  // busy while the main thread puts the ready ones in place, and the groups
  // are large: each takes a flush of the undo record, of the file system and
  // of the folder.
  const std::size_t ventana_ = kMapasAbiertos;
  std::vector<Plaza> plazas_;
  std::size_t hechos_ = 0;  // the maps handled
  bool parado_ = false;

  // What the workers and the main thread share, under `mutex_`. The workers
  // take the maps below `limite_` one by one, in list order, and the old
  // files' descriptors to close between them.
  std::mutex mutex_;
  std::condition_variable trabajo_;    // for the workers: a map, descriptors, or the end
  std::condition_variable principal_;  // for the main thread: the map it waits for
  std::size_t siguiente_ = 0;          // the next map a worker takes
  std::size_t limite_ = 0;             // the maps below it may be started
  std::size_t esperado_;               // the map the main thread waits for
  bool acabado_ = false;
  std::deque<Cierre> cierres_;
  // The committed maps whose descriptors are still open, in `cierres_` or
  // being closed: with the maps in flight they stay within kMapasAbiertos,
  // so that a backlog of closes cannot run the process out of descriptors.
  std::size_t porCerrar_ = 0;
  bool esperaCierres_ = false;  // the main thread waits for closes

  qv::WorkPool pool_;
  const bool enLinea_;  // no thread to be had: everything on the main thread
};

Motor::Motor(std::size_t n, const std::function<std::string(std::size_t)>& rutaDe,
             const MotorLote& motor)
    : n_(n),
      rutaDe_(rutaDe),
      motor_(motor),
      plazas_(std::min(ventana_, std::max<std::size_t>(n, 1))),
      esperado_(n),
      pool_(std::max(1U, motor.trabajos)),
      enLinea_(pool_.Threads() == 0) {
  if (!enLinea_) {
    for (unsigned t = 0; t < std::max(1U, motor.trabajos); ++t) {
      pool_.Post([this] { Trabaja(); });
    }
  }
}

Motor::~Motor() {
  {
    const std::lock_guard lock(mutex_);
    acabado_ = true;
  }
  trabajo_.notify_all();
}

std::size_t Motor::Ejecuta() {
  while (hechos_ < n_) {
    Admite();
    if (hechos_ == limite_) {
      break;  // stopped, and nothing left in flight
    }
    const std::size_t fin = EsperaGrupo();
    for (std::size_t i = hechos_; i < fin; ++i) {
      if (plaza(i).fatal) {
        std::rethrow_exception(plaza(i).fatal);
      }
    }
    std::size_t corte = PrimerFallo(fin);
    corte = AseguraDeshacer(fin, corte);
    corte = Pon(corte);
    hechos_ = Informa(fin, corte);
    if (corte < fin) {
      break;  // a failure ends the batch there
    }
  }
  return hechos_;
}

// More maps may start, each asked for on its own, as long as they fit in the
// window and, with those still to be closed, in kMapasAbiertos. On a single
// thread they are prepared here.
void Motor::Admite() {
  std::size_t cupo = plazas_.size();
  if (!enLinea_) {
    std::unique_lock lock(mutex_);
    if (hechos_ == limite_ && !parado_) {
      // Nothing in flight: wait until there is room again.
      esperaCierres_ = true;
      principal_.wait(lock, [&] { return porCerrar_ < kMapasAbiertos; });
      esperaCierres_ = false;
    }
    cupo = std::min(cupo, kMapasAbiertos - std::min(kMapasAbiertos, porCerrar_));
  }
  std::size_t nuevo = limite_;
  while (!parado_ && nuevo < n_ && nuevo - hechos_ < cupo) {
    if (motor_.parar && motor_.parar()) {
      parado_ = true;
      break;
    }
    plaza(nuevo) = Plaza{};
    ++nuevo;
  }
  if (nuevo != limite_) {
    {
      const std::lock_guard lock(mutex_);
      limite_ = nuevo;
    }
    trabajo_.notify_all();
  }
  if (enLinea_) {
    for (std::size_t i = siguiente_; i < limite_; ++i) {
      plaza(i) = Prepara(i);
      plaza(i).lista = true;
    }
    siguiente_ = limite_;
  }
}

// The group: the ready maps from the first in flight on, in list order, once
// a quarter of the window is ready (or all there is). Returns its end.
std::size_t Motor::EsperaGrupo() {
  std::unique_lock lock(mutex_);
  const std::size_t cuarto =
      std::min(limite_, hechos_ + std::max<std::size_t>(1, ventana_ / 4)) - 1;
  for (const std::size_t i : {cuarto, hechos_}) {
    esperado_ = i;
    principal_.wait(lock, [&] { return plaza(i).lista; });
  }
  esperado_ = n_;
  std::size_t fin = hechos_;
  while (fin < limite_ && plaza(fin).lista) {
    ++fin;
  }
  return fin;
}

// With terminaEnError, the group ends at its first failure: nothing after it
// is replaced.
std::size_t Motor::PrimerFallo(std::size_t fin) {
  if (motor_.terminaEnError) {
    for (std::size_t i = hechos_; i < fin; ++i) {
      if (plaza(i).r.outcome == StepResult::Outcome::Failed) {
        return i;
      }
    }
  }
  return fin;
}

// The undo record of every map of the group up to `corte`, made durable
// once, before the first of them is replaced. Returns where the group ends
// now: a record that cannot be kept fails its map.
std::size_t Motor::AseguraDeshacer(std::size_t fin, std::size_t corte) {
  if (motor_.registro == nullptr) {
    return corte;
  }
  bool alguno = false;
  for (std::size_t i = hechos_; i < corte; ++i) {
    // A map whose bytes stay as they are needs nothing to give back.
    if (!Reemplaza(i) || plaza(i).mapa.antes == plaza(i).mapa.despues) {
      continue;
    }
    try {
      if (!plaza(i).entrada.empty()) {
        motor_.registro->AntesPreparado(std::move(plaza(i).entrada));
      } else {
        motor_.registro->Antes(rutaDe_(i), plaza(i).mapa.antes, plaza(i).mapa.despues);
      }
      alguno = true;
    } catch (const qv::Exception&) {
      Falla(plaza(i).r);
      plaza(i).mapa.reemplazo = qv::StagedReplacement();
      if (motor_.terminaEnError) {
        corte = i;
        break;
      }
    }
  }
  if (!alguno) {
    return corte;
  }
  try {
    motor_.registro->Asegura();
  } catch (const qv::Exception&) {
    for (std::size_t i = hechos_; i < corte; ++i) {
      if (Reemplaza(i)) {
        Falla(plaza(i).r);
        plaza(i).mapa.reemplazo = qv::StagedReplacement();
      }
    }
    if (motor_.terminaEnError) {
      corte = hechos_;
      while (corte < fin && plaza(corte).r.outcome != StepResult::Outcome::Failed) {
        ++corte;
      }
    }
  }
  return corte;
}

// Puts the maps of the group up to `corte` in place, in list order, each
// with its rename alone, the new files of a file system flushed together
// where it allows; the folders' flushes and the closes go to a worker.
// Returns where the group ends now: with terminaEnError, at a map whose
// replacement failed.
std::size_t Motor::Pon(std::size_t corte) {
  std::vector<qv::Commitment> grupo;
  std::vector<std::size_t> cuales;  // each one's map
  for (std::size_t i = hechos_; i < corte; ++i) {
    if (Reemplaza(i)) {
      MapaPreparado& mapa = plaza(i).mapa;
      qv::Commitment& c = grupo.emplace_back();
      c.replacement = &mapa.reemplazo;
      c.contents = mapa.despues;
      c.previous = mapa.antes;
      cuales.push_back(i);
    }
  }
  qv::CommitMany(grupo, motor_.terminaEnError);
  Cierre cierre;
  for (std::size_t k = 0; k < grupo.size(); ++k) {
    const std::size_t i = cuales[k];
    if (grupo[k].error) {
      // A map that another program changed since it was read is left as
      // that program made it: skipped, not failed.
      try {
        std::rethrow_exception(grupo[k].error);
      } catch (const qv::ESkipped& e) {
        plaza(i).r.outcome = StepResult::Outcome::Skipped;
        plaza(i).r.message = e.Message();
        continue;
      } catch (...) {
      }
      plaza(i).r.outcome = StepResult::Outcome::Failed;
      plaza(i).r.error = grupo[k].error;
      if (motor_.terminaEnError) {
        corte = i;
        break;
      }
      continue;
    }
    qv::StagedReplacement& reemplazo = plaza(i).mapa.reemplazo;
    if (reemplazo.NeedsFolderFlush() &&
        (cierre.carpetas.empty() || cierre.carpetas.back() != reemplazo.Folder())) {
      cierre.carpetas.push_back(reemplazo.Folder());
    }
    cierre.viejos.push_back(std::move(reemplazo));
  }
  if (cierre.viejos.empty()) {
    return corte;
  }
  if (enLinea_) {
    cierre.Haz();
    return corte;
  }
  {
    const std::lock_guard lock(mutex_);
    porCerrar_ += cierre.viejos.size();
    cierres_.push_back(std::move(cierre));
  }
  trabajo_.notify_one();
  return corte;
}

// Reports the maps of the group, in list order: all of them, or, when a
// failure at `corte` ends the batch, up to that one. Returns the maps handled.
std::size_t Motor::Informa(std::size_t fin, std::size_t corte) {
  const std::size_t informados = corte < fin ? corte + 1 : fin;
  for (std::size_t i = hechos_; i < informados; ++i) {
    Plaza& p = plaza(i);
    if (motor_.alTerminar) {
      motor_.alTerminar(i, p.r,
                        p.r.outcome == StepResult::Outcome::Relabelled
                            ? std::string_view(p.mapa.despues)
                            : std::string_view());
    }
    p.mapa = MapaPreparado{};
    p.entrada.clear();
  }
  return informados;
}

void Motor::Trabaja() {
  for (;;) {
    std::optional<Cierre> cierre;
    std::size_t i = 0;
    {
      std::unique_lock lock(mutex_);
      trabajo_.wait(lock, [&] { return acabado_ || !cierres_.empty() || siguiente_ < limite_; });
      if (!cierres_.empty()) {
        cierre = std::move(cierres_.front());
        cierres_.pop_front();
      } else if (siguiente_ < limite_ && !acabado_) {
        i = siguiente_++;
      } else {
        return;
      }
    }
    if (cierre) {
      Cierra(*cierre);
      continue;
    }
    Plaza local = Prepara(i);
    bool avisa = false;
    {
      const std::lock_guard lock(mutex_);
      plaza(i) = std::move(local);
      plaza(i).lista = true;
      avisa = esperado_ == i;
    }
    if (avisa) {
      principal_.notify_one();
    }
  }
}

// Reads, relabels and stages map `i`, and works out its undo record.
Plaza Motor::Prepara(std::size_t i) {
  Plaza local;
  try {
    const std::string ruta = rutaDe_(i);
    local.mapa = PreparaMapa(ruta, motor_.extensiones, true);
    local.r.relabel = local.mapa.resultado;
    if (local.mapa.resultado.outcome == RelabelResult::Outcome::Kept) {
      local.r.outcome = StepResult::Outcome::Kept;
    } else if (motor_.registro != nullptr && local.mapa.antes != local.mapa.despues) {
      local.entrada = motor_.registro->Prepara(ruta, local.mapa.antes, local.mapa.despues);
    }
  } catch (const qv::ESkipped& e) {
    local.r.outcome = StepResult::Outcome::Skipped;
    local.r.message = e.Message();
  } catch (const qv::Exception&) {
    Falla(local.r);
  } catch (...) {
    local.fatal = std::current_exception();
  }
  return local;
}

// Flushes a group's folders, then closes its old files; the last close of
// an old file may wait for the disk (told that its blocks are free), so the
// closes are shared out among the workers.
void Motor::Cierra(Cierre& cierre) {
  if (!cierre.carpetas.empty()) {
    cierre.VuelcaCarpetas();
    std::vector<Cierre> trozos;
    auto& viejos = cierre.viejos;
    while (viejos.size() > kCierresPorTarea) {
      const auto desde = viejos.end() - static_cast<std::ptrdiff_t>(kCierresPorTarea);
      trozos.emplace_back().viejos.assign(std::make_move_iterator(desde),
                                          std::make_move_iterator(viejos.end()));
      viejos.erase(desde, viejos.end());
    }
    if (!trozos.empty()) {
      {
        const std::lock_guard lock(mutex_);
        for (Cierre& trozo : trozos) {
          cierres_.push_front(std::move(trozo));
        }
      }
      trabajo_.notify_all();
    }
  }
  const std::size_t cerrados = cierre.viejos.size();
  cierre.viejos.clear();
  Cerrados(cerrados);
}

// Counts `cuantos` old files closed, and wakes the main thread when it waits
// for room.
void Motor::Cerrados(std::size_t cuantos) {
  bool avisa = false;
  {
    const std::lock_guard lock(mutex_);
    porCerrar_ -= cuantos;
    avisa = esperaCierres_;
  }
  if (avisa) {
    principal_.notify_one();
  }
}

}  // namespace

std::size_t EjecutaMotor(const std::vector<std::string>& rutas, const MotorLote& motor) {
  return EjecutaMotor(
      rutas.size(), [&rutas](std::size_t i) { return rutas[i]; }, motor);
}

std::size_t EjecutaMotor(std::size_t n, const std::function<std::string(std::size_t)>& rutaDe,
                         const MotorLote& motor) {
  Motor engine(n, rutaDe, motor);
  return engine.Ejecuta();
}
