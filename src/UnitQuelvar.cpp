#include "UnitQuelvar.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ajustes.h"
#include "core/paths.h"
#include "core/replacetemp.h"
#include "deshacer.h"
#include "design_TQuelvar.h"
#include "lote.h"
#include "misfunc.h"
#include "relabel.h"
#include "resumen.h"
#include "window/application.h"

TQuelvar* Quelvar = nullptr;
bool Cancelar = false;
qv::IniFile* FicheroIni = nullptr;

namespace {

constexpr char kParar[] = "&Parar";
constexpr char kSalir[] = "&Salir";
// The last line of the end box of a batch that changed maps.
constexpr char kComoDeshacer[] = "\n\nCtrl+Z deshace este lote";

// True from the start of a batch to its end, also when an error ends it: no
// batch starts inside another, so the start button stays off meanwhile.
bool EnLote = false;

class LoteEnMarcha {
 public:
  LoteEnMarcha() { EnLote = true; }
  LoteEnMarcha(const LoteEnMarcha&) = delete;
  LoteEnMarcha& operator=(const LoteEnMarcha&) = delete;
  ~LoteEnMarcha() { EnLote = false; }
};

}  // namespace

TQuelvar::TQuelvar()
    : qv::ui::Form(design::TQuelvar),
      Label1(Get<qv::ui::Label>("Label1")),
      Label2(Get<qv::ui::Label>("Label2")),
      Image1(Get<qv::ui::Image>("Image1")),
      DriveComboBox1(Get<qv::ui::DriveComboBox>("DriveComboBox1")),
      FilterComboBox1(Get<qv::ui::FilterComboBox>("FilterComboBox1")),
      DirectoryListBox1(Get<qv::ui::DirectoryListBox>("DirectoryListBox1")),
      FileListBox1(Get<qv::ui::FileListBox>("FileListBox1")),
      Button1(Get<qv::ui::Button>("Button1")),
      Button2(Get<qv::ui::Button>("Button2")),
      Memo1(Get<qv::ui::Memo>("Memo1")),
      ListBox1(Get<qv::ui::ListBox>("ListBox1")),
      GroupBoxPrograma(Get<qv::ui::GroupBox>("GroupBoxPrograma")),
      SpeedButton1(Get<qv::ui::Button>("SpeedButton1")),
      Label3(Get<qv::ui::Label>("Label3")),
      Label4(Get<qv::ui::Label>("Label4")),
      Label5(Get<qv::ui::Label>("Label5")),
      Label6(Get<qv::ui::Label>("Label6")),
      Label7(Get<qv::ui::Label>("Label7")),
      Label8(Get<qv::ui::Label>("Label8")),
      Label9(Get<qv::ui::Label>("Label9")),
      Label10(Get<qv::ui::Label>("Label10")),
      EditPrograma(Get<qv::ui::Edit>("EditPrograma")),
      CheckBoxPrograma(Get<qv::ui::CheckBox>("CheckBoxPrograma")),
      EditParametros(Get<qv::ui::Edit>("EditParametros")),
      OpenDialogPrograma(&openDialogPrograma_) {
  OnCreate = [this] { FormCreate(); };
  OnActivate = [this] { FormActivate(); };
  OnClose = [this] { FormClose(); };
  Button2->OnClick = [this] { Button2Click(); };
  Button1->OnClick = [this] { Button1Click(); };
  SpeedButton1->OnClick = [this] { SpeedButton1Click(); };
  FileListBox1->OnChange = [this] { FileListBox1Change(); };
  AddCommand(
      {'Z', "Deshacer el último lote…", [this] { DeshaceUltimoLote(); }, [] { return !EnLote; }});
}

void TQuelvar::Button2Click() {
  if (Button2->Caption() == kParar) {
    Cancelar = true;
    Button2->SetCaption(kSalir);
    return;
  }
  Close();
}

namespace {

// The lines of a map's contents, as Memo1 shows them: lines end in CR LF in
// the file and in a line break in the buffer.
std::string TextoDeMemo(std::string_view contenido) {
  std::string texto;
  for (std::size_t pos = 0; pos < contenido.size();) {
    const std::size_t fin = contenido.find("\r\n", pos);
    if (pos > 0) {
      texto += '\n';
    }
    texto.append(contenido, pos, fin - pos);
    pos = fin == std::string_view::npos ? contenido.size() : fin + 2;
  }
  return texto;
}

// The window's side of a batch: the kept, skipped and failed programs' maps
// counted for the end message, and, for a batch the engine ran, the last
// map's lines in Memo1, as ProcesaMap leaves them one map at a time.
class LoteDeVentana : public ObservadorLote {
 public:
  LoteDeVentana(const std::vector<std::string>& mapas, qv::ui::Memo& memo)
      : mapas_(mapas), memo_(memo) {}

  ResumenLote resumen;
  // The last map's program ran: the window took its events meanwhile.
  bool programaCorrido = false;

  void EmpiezaLote(bool enGrupos) override {
    enGrupos_ = enGrupos;
    if (enGrupos_) {
      memo_.Clear();
    }
  }
  void EmpiezaMapa(std::size_t) override { ultimo_ = {}; }
  void Reetiquetado(std::size_t, const RelabelResult&, std::string_view despues) override {
    ultimo_ = despues;
  }
  void Conservado(std::size_t i, const StepResult&) override { resumen.Conservado(mapas_[i]); }
  void Omitido(std::size_t i, const StepResult&) override { resumen.Omitido(mapas_[i]); }
  void ProgramaTerminado(std::size_t i, const StepResult& r) override {
    if (r.ProgramFailed()) {
      resumen.ProgramaFallido(mapas_[i]);
    }
  }
  void TerminaMapa(std::size_t, const StepResult& r) override { programaCorrido = r.programRan; }
  void TerminaLote(const FinLote&) override {
    if (enGrupos_) {
      memo_.SetText(TextoDeMemo(ultimo_));
    }
  }

 private:
  const std::vector<std::string>& mapas_;
  qv::ui::Memo& memo_;
  bool enGrupos_ = false;
  std::string ultimo_;  // the last map's new contents, when the engine put them in place
};

}  // namespace

void TQuelvar::Button1Click() {
  const LoteEnMarcha enMarcha;
  Button1->SetEnabled(false);
  Button2->SetCaption(kParar);

  // The folder and its maps are taken once: a change of drive or directory
  // while a program runs lists the window anew but does not change the batch.
  const std::string directorio = DirectoryListBox1->Directory();
  std::vector<std::string> mapas;
  const int total = FileListBox1->Count();
  for (int i = 0; i < total; ++i) {
    mapas.push_back(FileListBox1->Item(i));
  }

  qv::Application& app = *qv::Application::Instance();
  // What the batch replaces is kept, so that quelvar-cli --undo can give it back.
  RegistroLote registro(directorio);
  registroLote_ = &registro;
  struct Suelta {
    Registro*& registro;
    ~Suelta() { registro = nullptr; }
  } suelta{registroLote_};

  // The window's policy: a map that is kept or skipped is named in the end
  // message and the batch goes on; an input/output error, or a program that
  // cannot start ("No se puede iniciar la aplicación"), ends the batch, with
  // no map after it touched, and reaches the error box. With the switch off
  // the window handles no events until the batch ends, so the engine can
  // keep many maps in flight.
  OpcionesLote opciones;
  for (int i = 0; i < ListBox1->Count(); ++i) {
    opciones.extensiones.push_back(ListBox1->Item(i));
  }
  opciones.terminaEnError = true;
  opciones.registro = &registro;
  opciones.reetiqueta = [this](const std::string& ruta) { return ProcesaMap(ruta); };
  // The program and its parameters are read afresh for every map.
  opciones.programa = [this]() -> std::optional<ProgramaLote> {
    if (!CheckBoxPrograma->Checked()) {
      return std::nullopt;
    }
    return ProgramaLote{EditPrograma->Text(), EditParametros->Text()};
  };
  opciones.espera = EsperaPrograma;
  LoteDeVentana ventana(mapas, *Memo1);
  // A stop is taken after a map whose program ran, when the window has taken
  // its events: "&Parar", or its closing.
  opciones.parar = [&app, &ventana] {
    return ventana.programaCorrido && (app.Terminated() || Cancelar);
  };
  const FinLote fin = EjecutaLote(directorio, mapas, opciones, ventana);
  if (fin.error) {
    std::rethrow_exception(fin.error);
  }

  app.MessageBox(ventana.resumen.Texto(Cancelar ? "Cancelado" : "Hecho") +
                     (registro.Numero() != 0 ? kComoDeshacer : ""),
                 "Fin");
  Button1->SetEnabled(true);
  Cancelar = false;
  Button2->SetCaption(kSalir);
  AvisaRestos();
}

namespace {

// A map of an undone batch as the end box names it: below the batch's
// folder, from there.
std::string NombreEnLote(const std::string& ruta, const std::string& carpeta) {
  if (ruta.size() > carpeta.size() + 1 && ruta.compare(0, carpeta.size(), carpeta) == 0 &&
      ruta[carpeta.size()] == qv::kPathDelim) {
    return ruta.substr(carpeta.size() + 1);
  }
  return ruta;
}

}  // namespace

void TQuelvar::DeshaceUltimoLote() {
  if (EnLote) {
    return;
  }
  qv::Application& app = *qv::Application::Instance();
  const std::vector<LoteGuardado> lotes = Historial();
  const int numero = LoteQueDeshacer(lotes);
  const LoteGuardado* lote = nullptr;
  for (const LoteGuardado& l : lotes) {
    if (l.numero == numero) {
      lote = &l;
    }
  }
  if (lote == nullptr) {
    app.MessageBox(lotes.empty()
                       ? "No hay ningún lote que deshacer."
                       : "No queda ningún lote por deshacer: los guardados están deshechos.",
                   "Deshacer el último lote", qv::MessageButtons::Ok, qv::MessageIcon::Information);
    return;
  }
  const bool termina = lote->estado == LoteGuardado::Estado::DeshechoEnParte;
  const std::string pregunta =
      (termina ? "¿Terminar de deshacer el lote " : "¿Deshacer el lote ") +
      std::to_string(lote->numero) + "?\n\nFecha: " + lote->fecha + "\nCarpeta: " + lote->carpeta +
      "\nMapas: " + std::to_string(lote->mapas) +
      (termina ? "\n\nUn deshacer anterior de este lote se cortó; se termina ahora." : "") +
      "\n\nCada mapa que sigue tal como lo dejó el lote vuelve a tener lo que tenía antes; "
      "los que han cambiado desde entonces no se tocan.";
  if (app.MessageBox(pregunta, "Deshacer el último lote", qv::MessageButtons::YesNo,
                     qv::MessageIcon::Question) != qv::MessageResult::Yes) {
    return;
  }

  const LoteEnMarcha enMarcha;
  Button1->SetEnabled(false);
  Button2->SetCaption(kParar);
  struct Repone {
    TQuelvar& ventana;
    ~Repone() {
      Cancelar = false;
      ventana.Button2->SetCaption(kSalir);
      ventana.Button1->SetEnabled(ventana.FileListBox1->Count() > 0);
    }
  } repone{*this};
  ResumenLote resumen;
  const std::string carpeta = lote->carpeta;
  const ResultadoDeshacer r = DeshaceLote(
      numero,
      [&](const MapaDeshecho& m) {
        if (m.estado == MapaDeshecho::Estado::Cambiado) {
          resumen.Cambiado(NombreEnLote(m.ruta, carpeta));
        } else if (m.estado == MapaDeshecho::Estado::Fallido) {
          resumen.NoRestaurado(NombreEnLote(m.ruta, carpeta));
        }
      },
      // The window takes its events between maps, so that "&Parar" and
      // closing the window stop the undo; the next one finishes it.
      [] {
        qv::MessageLoop& loop = qv::CurrentMessageLoop();
        loop.ProcessMessages();
        return Cancelar || loop.Terminated();
      });
  app.MessageBox(r.parado ? resumen.Texto("Cancelado") + "\n\nCtrl+Z termina de deshacerlo"
                          : resumen.Texto("Deshecho"),
                 "Fin");
}

void TQuelvar::AvisaRestos() {
  // What the file list's cleaner put back or left in the folders it listed
  // (a killed batch's last copy of a map), told once no batch runs.
  std::string texto;
  for (const std::string& mensaje : qv::TakeLeftoverMessages()) {
    texto += (texto.empty() ? "" : "\n") + mensaje;
  }
  if (!texto.empty()) {
    qv::Application& app = *qv::Application::Instance();
    app.MessageBox(texto, app.Title(), qv::MessageButtons::Ok, qv::MessageIcon::Information);
  }
}

void TQuelvar::SpeedButton1Click() {
  if (OpenDialogPrograma->Execute()) {
    EditPrograma->SetText(OpenDialogPrograma->FileName());
  }
}

void TQuelvar::FormActivate() {
  Button1->SetEnabled(false);
  Cancelar = false;
}

void TQuelvar::FileListBox1Change() {
  Button1->SetEnabled(!EnLote && FileListBox1->Count() > 0);
  if (!EnLote) {
    AvisaRestos();
  }
}

void TQuelvar::FormClose() {
  // A close that reaches the window after the settings were saved (a second
  // click queued behind the first) saves nothing again.
  if (FicheroIni == nullptr) {
    return;
  }
  Ajustes ajustes;
  ajustes.programa = EditPrograma->Text();
  ajustes.parametros = EditParametros->Text();
  ajustes.activo = CheckBoxPrograma->Checked();
  // A refused write raises here: FicheroIni stays, and so does the window.
  GuardaAjustes(*FicheroIni, ajustes);
  delete FicheroIni;
  FicheroIni = nullptr;
}

void TQuelvar::FormCreate() {
  FicheroIni = new qv::IniFile(kFicheroAjustes);
  const Ajustes ajustes = LeeAjustes(*FicheroIni);
  EditPrograma->SetText(ajustes.programa);
  EditParametros->SetText(ajustes.parametros);
  CheckBoxPrograma->SetChecked(ajustes.activo);
  AvisaRestos();  // of the folder the window opens in
}

RelabelResult TQuelvar::ProcesaMap(const std::string& ruta) {
  // Emptied first, so that a map that fails leaves no lines of the one before.
  Memo1->Clear();
  std::vector<std::string> extensiones;
  for (int i = 0; i < ListBox1->Count(); ++i) {
    extensiones.push_back(ListBox1->Item(i));
  }
  std::vector<std::string> lineas;
  const RelabelResult result = RelabelMap(ruta, extensiones, lineas, registroLote_);

  // The buffer is filled once per map: nobody sees it, so a batch should not
  // wait for it line by line.
  std::string texto;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (i > 0) {
      texto += '\n';
    }
    texto += lineas[i];
  }
  Memo1->SetText(texto);
  return result;
}
