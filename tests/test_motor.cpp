// The batch engine: many maps in flight, yet results in list order, the same
// bytes as one map at a time, failures and stops that leave every later map
// untouched, and undo records made durable before any rename they cover.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/listing.h"
#include "fixtures.h"
#include "lote.h"
#include "motor.h"
#include "registro.h"
#include "relabel.h"

namespace {

using fixtures::ListDir;
using fixtures::ReadFile;
using fixtures::TempDir;
using fixtures::WriteFile;

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "hoja%03d.map", i);
  return name;
}

// A map of some variety: line ends of every kind, a Ctrl-Z with bytes after
// it, no line end at the end, an empty file.
std::string Contents(int i) {
  const std::string sample = fixtures::SampleMap();
  switch (i % 6) {
    case 0:
      return sample;
    case 1:
      return "OziExplorer Map Data File Version 2.2\nviejo\nviejo.ozf2\n1 ,Map Code,\n";
    case 2:
      return "OziExplorer\rviejo\rviejo.png\r\r\rfin";
    case 3:
      return sample + "\x1a tras el fin";
    case 4:
      return "";
    default:
      return "una sola linea";
  }
}

// `n` maps, every third with a PNG image beside it, a kept map (line 3 names
// another image that exists) at 7 and a file with a NUL byte at 11.
std::vector<std::string> MakeMaps(const std::string& dir, int n) {
  std::vector<std::string> rutas;
  for (int i = 0; i < n; ++i) {
    const std::string ruta = qv::JoinPath(dir, Name(i));
    WriteFile(ruta, Contents(i));
    if (i % 3 == 0) {
      WriteFile(ruta.substr(0, ruta.size() - 4) + ".png", "");
    }
    rutas.push_back(ruta);
  }
  if (n > 7) {
    WriteFile(qv::JoinPath(dir, "otra.ozf2"), "");
    WriteFile(rutas[7], "OziExplorer\r\nTitulo\r\notra.ozf2\r\n");
  }
  if (n > 11) {
    WriteFile(rutas[11], std::string("binario\0mapa", 12));
  }
  return rutas;
}
std::vector<std::string> MakeMaps(const TempDir& dir, int n) {
  return MakeMaps(dir.path(), n);
}

std::vector<std::string> Bytes(const std::vector<std::string>& rutas) {
  std::vector<std::string> bytes;
  for (const auto& r : rutas) {
    bytes.push_back(ReadFile(r));
  }
  return bytes;
}

// The names in the folder that are the engine's temporary files.
std::vector<std::string> TempsLeft(const TempDir& dir) {
  std::vector<std::string> left;
  for (const auto& name : ListDir(dir.path())) {
    if (name.starts_with(".quelvar-")) {
      left.push_back(name);
    }
  }
  return left;
}

// What one map at a time gives: the bytes and the outcome of every map.
struct Reference {
  std::vector<std::string> bytes;
  std::vector<StepResult::Outcome> outcomes;
};
Reference OneAtATime(int n) {
  TempDir dir;
  const std::vector<std::string> rutas = MakeMaps(dir, n);
  PasoLote paso;
  std::vector<std::string> lineas;
  paso.reetiqueta = [&](const std::string& ruta) {
    return RelabelMap(ruta, kExtensionesImagen, lineas);
  };
  Reference ref;
  for (const auto& ruta : rutas) {
    ref.outcomes.push_back(ProcesaPaso(ruta, paso).outcome);
  }
  ref.bytes = Bytes(rutas);
  return ref;
}

struct Seen {
  std::vector<std::size_t> order;
  std::vector<StepResult> results;
};

MotorLote Engine(unsigned trabajos, Seen& seen) {
  MotorLote motor;
  motor.extensiones = kExtensionesImagen;
  motor.trabajos = trabajos;
  motor.alTerminar = [&seen](std::size_t i, const StepResult& r, std::string_view) {
    seen.order.push_back(i);
    seen.results.push_back(r);
  };
  return motor;
}

std::string ErrorOf(const StepResult& r) {
  try {
    std::rethrow_exception(r.error);
  } catch (const qv::Exception& e) {
    return e.Message();
  }
}

TEST(Motor, ResultsInListOrderAndTheBytesOfOneMapAtATime) {
  // More maps than the engine keeps in flight, so that its slots come round.
  constexpr int kMaps = 300;
  const Reference ref = OneAtATime(kMaps);
  for (const unsigned trabajos : {1U, 3U, 16U}) {
    SCOPED_TRACE("jobs " + std::to_string(trabajos));
    TempDir dir;
    const std::vector<std::string> rutas = MakeMaps(dir, kMaps);
    Seen seen;
    EXPECT_EQ(EjecutaMotor(rutas, Engine(trabajos, seen)), std::size_t{kMaps});
    ASSERT_EQ(seen.order.size(), std::size_t{kMaps});
    for (int i = 0; i < kMaps; ++i) {
      EXPECT_EQ(seen.order[i], std::size_t(i));
      EXPECT_EQ(seen.results[i].outcome, ref.outcomes[i]) << Name(i);
    }
    EXPECT_EQ(seen.results[7].outcome, StepResult::Outcome::Kept);
    EXPECT_EQ(seen.results[11].outcome, StepResult::Outcome::Skipped);
    EXPECT_EQ(Bytes(rutas), ref.bytes);
    EXPECT_EQ(TempsLeft(dir), std::vector<std::string>{});
  }
}

TEST(Motor, AFailureInTheMiddle) {
  constexpr int kMaps = 300;
  const struct {
    const char* what;
    int failing;
    bool terminaEnError;
  } cases[] = {
      // quelvar-cli: reported, and every other map done.
      {"report and go on, early", 5, false},
      {"report and go on, beyond the first maps in flight", 270, false},
      // The window: the batch ends there; nothing after it is replaced,
      // though later maps were prepared already.
      {"end the batch, early", 5, true},
      {"end the batch, in a later group", 90, true},
      {"end the batch, beyond the first maps in flight", 270, true},
  };
  const Reference ref = OneAtATime(kMaps);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<std::string> rutas = MakeMaps(dir, kMaps);
    const std::vector<std::string> before = Bytes(rutas);
    // A read-only map (for root too: no write bit at all).
    ASSERT_EQ(::chmod(rutas[c.failing].c_str(), 0444), 0);
    Seen seen;
    MotorLote motor = Engine(16, seen);
    motor.terminaEnError = c.terminaEnError;
    const std::size_t handled = EjecutaMotor(rutas, motor);
    const std::size_t expected = c.terminaEnError ? c.failing + 1 : kMaps;
    EXPECT_EQ(handled, expected);
    ASSERT_EQ(seen.results.size(), expected);
    EXPECT_EQ(seen.results[c.failing].outcome, StepResult::Outcome::Failed);
    EXPECT_EQ(ErrorOf(seen.results[c.failing]), "File access denied");
    const std::vector<std::string> after = Bytes(rutas);
    for (int i = 0; i < kMaps; ++i) {
      if (i == c.failing || (c.terminaEnError && i > c.failing)) {
        EXPECT_EQ(after[i], before[i]) << Name(i) << " changed";
      } else {
        EXPECT_EQ(after[i], ref.bytes[i]) << Name(i);
      }
    }
    EXPECT_EQ(TempsLeft(dir), std::vector<std::string>{});
  }
}

TEST(Motor, AStopFinishesTheMapsInFlightAndTouchesNoLaterMap) {
  constexpr int kMaps = 150;
  const Reference ref = OneAtATime(kMaps);
  for (const int startedBeforeStop : {0, 1, 30, 100}) {
    SCOPED_TRACE("stop after " + std::to_string(startedBeforeStop) + " maps started");
    TempDir dir;
    const std::vector<std::string> rutas = MakeMaps(dir, kMaps);
    const std::vector<std::string> before = Bytes(rutas);
    Seen seen;
    MotorLote motor = Engine(16, seen);
    int asked = 0;
    motor.parar = [&] { return asked++ >= startedBeforeStop; };
    const std::size_t handled = EjecutaMotor(rutas, motor);
    // Every map started is finished; none after them is started.
    EXPECT_EQ(handled, std::size_t(startedBeforeStop));
    EXPECT_EQ(seen.order.size(), handled);
    const std::vector<std::string> after = Bytes(rutas);
    for (int i = 0; i < kMaps; ++i) {
      EXPECT_EQ(after[i], std::size_t(i) < handled ? ref.bytes[i] : before[i]) << Name(i);
    }
    EXPECT_EQ(TempsLeft(dir), std::vector<std::string>{});
  }
}

// An undo record that checks what the engine promises it: every map's whole
// present bytes before it is replaced, and a durable record before any of
// the maps it covers is renamed.
class CheckingSink : public Registro {
 public:
  explicit CheckingSink(int failAntesAt = -1, bool failAsegura = false)
      : failAntesAt_(failAntesAt), failAsegura_(failAsegura) {}

  void Antes(const std::string& ruta, std::string_view antes, std::string_view despues) override {
    EXPECT_EQ(ReadFile(ruta), antes) << ruta << ": recorded after it was replaced";
    recorded_.push_back({ruta, std::string(antes), std::string(despues)});
    if (ruta.ends_with(failAntesAt_ >= 0 ? Name(failAntesAt_) : std::string("-"))) {
      throw qv::EInOutError(qv::winerr::kDiskFull);
    }
  }
  void Asegura() override {
    for (std::size_t i = durable_; i < recorded_.size(); ++i) {
      EXPECT_EQ(ReadFile(recorded_[i].ruta), recorded_[i].antes)
          << recorded_[i].ruta << ": replaced before its record was durable";
    }
    ++aseguras_;
    if (failAsegura_) {
      throw qv::EInOutError(qv::winerr::kDiskFull);
    }
    durable_ = recorded_.size();
  }

  struct Record {
    std::string ruta, antes, despues;
  };
  const std::vector<Record>& recorded() const { return recorded_; }
  bool Durable(const std::string& ruta) const {
    for (std::size_t i = 0; i < durable_; ++i) {
      if (recorded_[i].ruta == ruta) {
        return true;
      }
    }
    return false;
  }
  int aseguras() const { return aseguras_; }

 private:
  int failAntesAt_;
  bool failAsegura_;
  std::vector<Record> recorded_;
  std::size_t durable_ = 0;
  int aseguras_ = 0;
};

TEST(Motor, UndoRecordsHoldAllOldBytesAndAreDurableBeforeTheRenames) {
  constexpr int kMaps = 100;
  TempDir dir;
  const std::vector<std::string> rutas = MakeMaps(dir, kMaps);
  const std::vector<std::string> before = Bytes(rutas);
  CheckingSink sink;
  Seen seen;
  MotorLote motor = Engine(16, seen);
  motor.registro = &sink;
  motor.alTerminar = [&](std::size_t i, const StepResult& r, std::string_view) {
    if (r.outcome == StepResult::Outcome::Relabelled) {
      EXPECT_TRUE(sink.Durable(rutas[i])) << rutas[i] << " replaced without a durable record";
    }
    seen.results.push_back(r);
  };
  EXPECT_EQ(EjecutaMotor(rutas, motor), std::size_t{kMaps});
  // One record per replaced map, the kept and skipped ones left out; the old
  // bytes whole, past a Ctrl-Z too; the new ones as they are on disk now.
  std::set<std::string> recordedPaths;
  for (const auto& rec : sink.recorded()) {
    recordedPaths.insert(rec.ruta);
    const std::size_t i = std::stoul(rec.ruta.substr(rec.ruta.size() - 7, 3));
    EXPECT_EQ(rec.antes, before[i]) << rec.ruta;
    EXPECT_EQ(rec.despues, ReadFile(rec.ruta)) << rec.ruta;
  }
  EXPECT_EQ(sink.recorded().size(), recordedPaths.size());
  EXPECT_EQ(sink.recorded().size(), std::size_t{kMaps - 2});
  EXPECT_EQ(recordedPaths.count(rutas[7]) + recordedPaths.count(rutas[11]), 0u);
  EXPECT_GE(sink.aseguras(), 1);
}

TEST(Motor, AnUndoRecordThatCannotBeKeptLeavesItsMapsAsTheyWere) {
  constexpr int kMaps = 40;
  const struct {
    const char* what;
    int failAntesAt;
    bool failAsegura;
  } cases[] = {
      {"one record refused", 20, false},
      {"no record made durable", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<std::string> rutas = MakeMaps(dir, kMaps);
    const std::vector<std::string> before = Bytes(rutas);
    CheckingSink sink(c.failAntesAt, c.failAsegura);
    Seen seen;
    MotorLote motor = Engine(4, seen);
    motor.registro = &sink;
    EXPECT_EQ(EjecutaMotor(rutas, motor), std::size_t{kMaps});
    const std::vector<std::string> after = Bytes(rutas);
    for (int i = 0; i < kMaps; ++i) {
      const bool refused = c.failAsegura ? (i != 7 && i != 11) : i == c.failAntesAt;
      if (refused) {
        EXPECT_EQ(seen.results[i].outcome, StepResult::Outcome::Failed) << Name(i);
        EXPECT_EQ(ErrorOf(seen.results[i]), "I/O error 112") << Name(i);
        EXPECT_EQ(after[i], before[i]) << Name(i);
      } else if (i != 7 && i != 11) {
        EXPECT_EQ(seen.results[i].outcome, StepResult::Outcome::Relabelled) << Name(i);
        EXPECT_NE(after[i], before[i]) << Name(i);
      }
    }
    EXPECT_EQ(TempsLeft(dir), std::vector<std::string>{});
  }
}

#ifndef _WIN32
// A file system mounted (as root) on a fresh folder for the life of the
// object: made by `mkfs` in an image file of `megabytes` and mounted from a
// loop device with `options`, or, without mkfs, mounted as `options` say.
class Mounted {
 public:
  Mounted(const std::string& mkfs, const std::string& options, int megabytes) {
    const std::string image = work_ / "disco.img";
    const std::string mnt = work_ / "mnt";
    ok_ = ::mkdir(mnt.c_str(), 0755) == 0;
    if (!mkfs.empty()) {
      ok_ = ok_ &&
            std::system(("truncate -s " + std::to_string(megabytes) + "M " + image).c_str()) == 0 &&
            std::system((mkfs + " " + image + " > /dev/null 2>&1").c_str()) == 0 &&
            std::system(("mount -o loop," + options + " " + image + " " + mnt).c_str()) == 0;
    } else {
      ok_ = ok_ && std::system(("mount " + options + " " + mnt).c_str()) == 0;
    }
    if (ok_) {
      mounted_ = mnt;
    }
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  ~Mounted() {
    if (!mounted_.empty()) {
      (void)std::system(("umount " + mounted_).c_str());
    }
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return mounted_; }

 private:
  TempDir work_;
  std::string mounted_;
  bool ok_ = false;
};
#endif

// The batch on real file systems: ext4 without a journal mounted with
// discard (every old map's blocks given back to the disk as it is closed),
// XFS and Btrfs, where the new files are flushed a whole file system at a
// time, and ramfs, where each is flushed on its own.
TEST(Motor, TheSameBytesOnRealFileSystems) {
#ifdef _WIN32
  GTEST_SKIP() << "loop mounts are Linux's";
#else
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a file system takes root";
  }
  constexpr int kMaps = 300;
  const struct {
    const char* what;
    const char* mkfs;
    const char* options;
    int megabytes;
  } systems[] = {
      {"ext4 without a journal, discard", "mkfs.ext4 -q -F -O ^has_journal", "discard", 64},
      {"XFS", "mkfs.xfs -q -f", "rw", 320},
      {"Btrfs", "mkfs.btrfs -q -f", "rw", 160},
      {"ramfs", "", "-t ramfs ramfs", 0},
  };
  const Reference ref = OneAtATime(kMaps);
  for (const auto& fs : systems) {
    SCOPED_TRACE(fs.what);
    const Mounted mounted(fs.mkfs, fs.options, fs.megabytes);
    ASSERT_TRUE(mounted.ok()) << "cannot make and mount " << fs.what
                              << " (e2fsprogs, xfsprogs, btrfs-progs)";
    for (const bool terminaEnError : {false, true}) {
      SCOPED_TRACE(terminaEnError ? "the window's rule" : "quelvar-cli's rule");
      const std::string dir = mounted.path() + (terminaEnError ? "/ventana" : "/cli");
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      const std::vector<std::string> rutas = MakeMaps(dir, kMaps);
      Seen seen;
      MotorLote motor = Engine(16, seen);
      motor.terminaEnError = terminaEnError;
      EXPECT_EQ(EjecutaMotor(rutas, motor), std::size_t{kMaps});
      ASSERT_EQ(seen.order.size(), std::size_t{kMaps});
      for (int i = 0; i < kMaps; ++i) {
        EXPECT_EQ(seen.order[i], std::size_t(i));
        EXPECT_EQ(seen.results[i].outcome, ref.outcomes[i]) << Name(i);
      }
      EXPECT_EQ(Bytes(rutas), ref.bytes);
      std::vector<std::string> left;
      for (const auto& name : ListDir(dir)) {
        if (name.starts_with(".quelvar-")) {
          left.push_back(name);
        }
      }
      EXPECT_EQ(left, std::vector<std::string>{});
    }
  }
#endif
}

// Another program that writes a map between the batch's reading of it and
// the replacement: an undo record that, as it is made durable, plays that
// program (appending to the map, or saving another file over it).
class Meddler final : public Registro {
 public:
  Meddler(std::string map, std::string bytes, bool replace)
      : map_(std::move(map)), bytes_(std::move(bytes)), replace_(replace) {}
  void Antes(const std::string&, std::string_view, std::string_view) override {}
  void Asegura() override {
    if (done_) {
      return;
    }
    done_ = true;
    if (replace_) {
#ifdef _WIN32
      // Saved in place: under Wine a file that the batch holds open cannot
      // be renamed over.
      WriteFile(map_, bytes_);
#else
      WriteFile(map_ + ".nuevo", bytes_);
      ASSERT_EQ(std::rename((map_ + ".nuevo").c_str(), map_.c_str()), 0);
#endif
    } else {
      WriteFile(map_, ReadFile(map_) + bytes_);
    }
  }

 private:
  std::string map_;
  std::string bytes_;
  bool replace_;
  bool done_ = false;
};

// What another program wrote to a map while the batch had it in hand is
// never overwritten: the map is left as that program made it, reported as a
// skipped map, and the batch goes on (the window's rule included).
TEST(Motor, AMapChangedSinceItWasReadIsLeftAsTheOtherProgramMadeIt) {
  const std::string old = "OziExplorer Map Data File Version 2.2\r\nvieja\r\nvieja.bmp\r\n";
  for (const bool engine : {false, true}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(engine ? "the engine" : "one map at a time") +
                   (replace ? ", another file saved over it" : ", appended to"));
      TempDir dir;
      WriteFile(dir / "a.map", old);
      WriteFile(dir / "b.map", old);
      const std::string added = replace ? "OziExplorer Map Data File Version 2.2\r\notro\r\n"
                                        : "Point99,xy,  1,  2,in, deg\r\n";
      const std::string theirs = replace ? added : old + added;
      Meddler meddler(dir / "a.map", added, replace);
      std::vector<StepResult> results;
      if (engine) {
        MotorLote motor;
        motor.extensiones = kExtensionesImagen;
        motor.terminaEnError = true;
        motor.registro = &meddler;
        motor.alTerminar = [&](std::size_t, const StepResult& r, std::string_view) {
          results.push_back(r);
        };
        EXPECT_EQ(EjecutaMotor({dir / "a.map", dir / "b.map"}, motor), 2u);
      } else {
        for (const char* name : {"a.map", "b.map"}) {
          PasoLote paso;
          paso.reetiqueta = [&](const std::string& ruta) {
            std::vector<std::string> lineas;
            return RelabelMap(ruta, kExtensionesImagen, lineas, &meddler);
          };
          results.push_back(ProcesaPaso(dir / name, paso));
        }
      }
      ASSERT_EQ(results.size(), 2u);
      EXPECT_EQ(results[0].outcome, StepResult::Outcome::Skipped);
      EXPECT_EQ(results[0].message,
                dir / "a.map" + ": ha cambiado durante el lote; no se ha tocado");
      EXPECT_EQ(results[1].outcome, StepResult::Outcome::Relabelled);
      EXPECT_EQ(ReadFile(dir / "a.map"), theirs);
      EXPECT_EQ(fixtures::LineOfText(ReadFile(dir / "b.map"), 2), "b.TIF");
      EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.map", "b.map"}));
    }
  }
}

}  // namespace
