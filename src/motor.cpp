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
  ResultadoPaso r;
  MapaPreparado mapa;
  std::string registro;      // its undo record, worked out ahead (UndoSink::Prepara)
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

// Marks `r` failed with the exception being handled.
void Falla(ResultadoPaso& r) {
  r.outcome = ResultadoPaso::Outcome::Failed;
  r.error = std::current_exception();
}

}  // namespace

std::size_t EjecutaMotor(const std::vector<std::string>& rutas, const MotorLote& motor) {
  return EjecutaMotor(
      rutas.size(), [&rutas](std::size_t i) { return rutas[i]; }, motor);
}

std::size_t EjecutaMotor(std::size_t n, const std::function<std::string(std::size_t)>& rutaDe,
                         const MotorLote& motor) {
  const unsigned trabajos = std::max(1U, motor.trabajos);
  // The maps that may hold descriptors at once, two each (the old file's and
  // the new one's), in flight or committed and still to be closed: 512
  // descriptors and the tool's own few stay well within the usual limit of
  // 1,024 open files, however far the closes fall behind.
  constexpr std::size_t kMapasAbiertos = 256;
  // As many maps in flight, so that the workers keep busy while the main
  // thread puts the ready ones in place, and the groups are large: each
  // takes a flush of the undo record, of the file system and of the folder.
  const std::size_t ventana = kMapasAbiertos;

  std::vector<Plaza> plazas(std::min(ventana, std::max<std::size_t>(n, 1)));
  const auto plaza = [&](std::size_t i) -> Plaza& { return plazas[i % plazas.size()]; };
  const auto prepara = [&](std::size_t i) {
    Plaza local;
    try {
      const std::string ruta = rutaDe(i);
      local.mapa = PreparaMapa(ruta, motor.extensiones, true);
      local.r.relabel = local.mapa.result;
      if (local.mapa.result.outcome == RelabelResult::Outcome::Kept) {
        local.r.outcome = ResultadoPaso::Outcome::Kept;
      } else if (motor.deshacer != nullptr && local.mapa.antes != local.mapa.despues) {
        local.registro = motor.deshacer->Prepara(ruta, local.mapa.antes, local.mapa.despues);
      }
    } catch (const qv::ESkipped& e) {
      local.r.outcome = ResultadoPaso::Outcome::Skipped;
      local.r.message = e.Message();
    } catch (const qv::Exception&) {
      Falla(local.r);
    } catch (...) {
      local.fatal = std::current_exception();
    }
    return local;
  };

  // What the workers and the main thread share, under `mutex`. The workers
  // take the maps below `limite` one by one, in list order, and the old
  // files' descriptors to close between them.
  std::mutex mutex;
  std::condition_variable trabajo;    // for the workers: a map, descriptors, or the end
  std::condition_variable principal;  // for the main thread: the map it waits for
  std::size_t siguiente = 0;          // the next map a worker takes
  std::size_t limite = 0;             // the maps below it may be started
  std::size_t esperado = n;           // the map the main thread waits for
  bool acabado = false;
  std::deque<Cierre> cierres;
  // The committed maps whose descriptors are still open, in `cierres` or
  // being closed: with the maps in flight they stay within kMapasAbiertos,
  // so that a backlog of closes cannot run the process out of descriptors.
  std::size_t porCerrar = 0;
  bool esperaCierres = false;  // the main thread waits for closes
  const auto trabaja = [&] {
    for (;;) {
      std::optional<Cierre> cierre;
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex);
        trabajo.wait(lock, [&] { return acabado || !cierres.empty() || siguiente < limite; });
        if (!cierres.empty()) {
          cierre = std::move(cierres.front());
          cierres.pop_front();
        } else if (siguiente < limite && !acabado) {
          i = siguiente++;
        } else {
          return;
        }
      }
      if (cierre) {
        if (!cierre->carpetas.empty()) {
          cierre->VuelcaCarpetas();
          // The last close of an old file may wait for the disk (told that
          // its blocks are free): the closes are shared out among the
          // workers.
          std::vector<Cierre> trozos;
          auto& viejos = cierre->viejos;
          while (viejos.size() > kCierresPorTarea) {
            const auto desde = viejos.end() - static_cast<std::ptrdiff_t>(kCierresPorTarea);
            trozos.emplace_back().viejos.assign(std::make_move_iterator(desde),
                                                std::make_move_iterator(viejos.end()));
            viejos.erase(desde, viejos.end());
          }
          if (!trozos.empty()) {
            {
              const std::lock_guard lock(mutex);
              for (Cierre& trozo : trozos) {
                cierres.push_front(std::move(trozo));
              }
            }
            trabajo.notify_all();
          }
        }
        const std::size_t cerrados = cierre->viejos.size();
        cierre->viejos.clear();
        bool avisa = false;
        {
          const std::lock_guard lock(mutex);
          porCerrar -= cerrados;
          avisa = esperaCierres;
        }
        if (avisa) {
          principal.notify_one();
        }
        continue;
      }
      Plaza local = prepara(i);
      bool avisa = false;
      {
        const std::lock_guard lock(mutex);
        plaza(i) = std::move(local);
        plaza(i).lista = true;
        avisa = esperado == i;
      }
      if (avisa) {
        principal.notify_one();
      }
    }
  };
  // Declared after the maps in flight, so that its workers are done with them
  // before they go (and their temporary files with them).
  qv::WorkPool pool(trabajos);
  const bool enLinea = pool.Threads() == 0;  // no thread to be had: all here
  struct Final {
    std::mutex& mutex;
    std::condition_variable& trabajo;
    bool& acabado;
    ~Final() {
      {
        const std::lock_guard lock(mutex);
        acabado = true;
      }
      trabajo.notify_all();
    }
  } final{mutex, trabajo, acabado};
  if (!enLinea) {
    for (unsigned t = 0; t < trabajos; ++t) {
      pool.Post(trabaja);
    }
  }

  std::size_t hechos = 0;  // the maps handled
  bool parado = false;
  while (hechos < n) {
    // More maps may start, each asked for on its own, as long as they fit in
    // the window and, with those still to be closed, in kMapasAbiertos.
    std::size_t cupo = plazas.size();
    if (!enLinea) {
      std::unique_lock lock(mutex);
      if (hechos == limite && !parado) {
        // Nothing in flight: wait until there is room again.
        esperaCierres = true;
        principal.wait(lock, [&] { return porCerrar < kMapasAbiertos; });
        esperaCierres = false;
      }
      cupo = std::min(cupo, kMapasAbiertos - std::min(kMapasAbiertos, porCerrar));
    }
    std::size_t nuevo = limite;
    while (!parado && nuevo < n && nuevo - hechos < cupo) {
      if (motor.parar && motor.parar()) {
        parado = true;
        break;
      }
      plaza(nuevo) = Plaza{};
      ++nuevo;
    }
    if (nuevo != limite) {
      {
        const std::lock_guard lock(mutex);
        limite = nuevo;
      }
      trabajo.notify_all();
    }
    if (hechos == limite) {
      break;  // stopped, and nothing left in flight
    }
    if (enLinea) {
      for (std::size_t i = siguiente; i < limite; ++i) {
        plaza(i) = prepara(i);
        plaza(i).lista = true;
      }
      siguiente = limite;
    }
    // The group: the ready maps from the first in flight on, in list order,
    // once a quarter of the window is ready (or all there is).
    std::size_t fin = hechos;
    {
      std::unique_lock lock(mutex);
      const std::size_t cuarto =
          std::min(limite, hechos + std::max<std::size_t>(1, ventana / 4)) - 1;
      for (const std::size_t i : {cuarto, hechos}) {
        esperado = i;
        principal.wait(lock, [&] { return plaza(i).lista; });
      }
      esperado = n;
      while (fin < limite && plaza(fin).lista) {
        ++fin;
      }
    }
    for (std::size_t i = hechos; i < fin; ++i) {
      if (plaza(i).fatal) {
        std::rethrow_exception(plaza(i).fatal);
      }
    }
    // The window ends at the first failure: nothing after it is replaced.
    std::size_t corte = fin;
    if (motor.terminaEnError) {
      for (std::size_t i = hechos; i < fin; ++i) {
        if (plaza(i).r.outcome == ResultadoPaso::Outcome::Failed) {
          corte = i;
          break;
        }
      }
    }
    const auto reemplaza = [&](std::size_t i) {
      return plaza(i).r.outcome == ResultadoPaso::Outcome::Relabelled;
    };
    // The undo record of every map of the group, made durable once, before
    // the first of them is replaced.
    if (motor.deshacer != nullptr) {
      bool alguno = false;
      for (std::size_t i = hechos; i < corte; ++i) {
        // A map whose bytes stay as they are needs nothing to give back.
        if (!reemplaza(i) || plaza(i).mapa.antes == plaza(i).mapa.despues) {
          continue;
        }
        try {
          if (!plaza(i).registro.empty()) {
            motor.deshacer->AntesPreparado(std::move(plaza(i).registro));
          } else {
            motor.deshacer->Antes(rutaDe(i), plaza(i).mapa.antes, plaza(i).mapa.despues);
          }
          alguno = true;
        } catch (const qv::Exception&) {
          Falla(plaza(i).r);
          plaza(i).mapa.reemplazo = qv::StagedReplacement();
          if (motor.terminaEnError) {
            corte = i;
            break;
          }
        }
      }
      if (alguno) {
        try {
          motor.deshacer->Asegura();
        } catch (const qv::Exception&) {
          for (std::size_t i = hechos; i < corte; ++i) {
            if (reemplaza(i)) {
              Falla(plaza(i).r);
              plaza(i).mapa.reemplazo = qv::StagedReplacement();
            }
          }
          if (motor.terminaEnError) {
            corte = hechos;
            while (corte < fin && plaza(corte).r.outcome != ResultadoPaso::Outcome::Failed) {
              ++corte;
            }
          }
        }
      }
    }
    // In list order, each with its rename alone, the new files of a file
    // system flushed together where it allows; the folder is flushed once
    // for all of them, by a worker.
    std::vector<qv::Commitment> lote;
    std::vector<std::size_t> cuales;  // each one's map
    for (std::size_t i = hechos; i < corte; ++i) {
      if (reemplaza(i)) {
        MapaPreparado& mapa = plaza(i).mapa;
        qv::Commitment& c = lote.emplace_back();
        c.replacement = &mapa.reemplazo;
        c.contents = mapa.despues;
        c.previous = mapa.antes;
        cuales.push_back(i);
      }
    }
    qv::CommitMany(lote, motor.terminaEnError);
    Cierre cierre;
    for (std::size_t k = 0; k < lote.size(); ++k) {
      const std::size_t i = cuales[k];
      if (lote[k].error) {
        // A map that another program changed since it was read is left as
        // that program made it: skipped, not failed.
        try {
          std::rethrow_exception(lote[k].error);
        } catch (const qv::ESkipped& e) {
          plaza(i).r.outcome = ResultadoPaso::Outcome::Skipped;
          plaza(i).r.message = e.Message();
          continue;
        } catch (...) {
        }
        plaza(i).r.outcome = ResultadoPaso::Outcome::Failed;
        plaza(i).r.error = lote[k].error;
        if (motor.terminaEnError) {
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
    if (!cierre.viejos.empty()) {
      if (enLinea) {
        cierre.Haz();
      } else {
        {
          const std::lock_guard lock(mutex);
          porCerrar += cierre.viejos.size();
          cierres.push_back(std::move(cierre));
        }
        trabajo.notify_one();
      }
    }
    const bool acaba = corte < fin;  // a failure ends the batch there
    const std::size_t informados = acaba ? corte + 1 : fin;
    for (std::size_t i = hechos; i < informados; ++i) {
      Plaza& p = plaza(i);
      if (motor.alTerminar) {
        motor.alTerminar(i, p.r,
                         p.r.outcome == ResultadoPaso::Outcome::Relabelled
                             ? std::string_view(p.mapa.despues)
                             : std::string_view());
      }
      p.mapa = MapaPreparado{};
      p.registro.clear();
    }
    hechos = informados;
    if (acaba) {
      break;
    }
  }
  return hechos;
}
