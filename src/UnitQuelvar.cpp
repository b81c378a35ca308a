#include "UnitQuelvar.h"

#include <exception>
#include <optional>
#include <vector>

#include "ajustes.h"
#include "application.h"
#include "deshacer.h"
#include "lote.h"
#include "misfunc.h"
#include "motor.h"
#include "qtext.h"
#include "relabel.h"
#include "resumen.h"

TQuelvar* Quelvar = nullptr;
bool Cancelar = false;
qv::IniFile* FicheroIni = nullptr;

namespace {

constexpr char kParar[] = "&Parar";
constexpr char kSalir[] = "&Salir";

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

TQuelvar::TQuelvar(QWidget* parent)
    : qv::Form(parent), OpenDialogPrograma(new qv::OpenDialog(this)) {
  setupUi(this);
  OpenDialogPrograma->setObjectName(QStringLiteral("OpenDialogPrograma"));

  OnCreate = [this] { FormCreate(); };
  OnActivate = [this] { FormActivate(); };
  OnClose = [this] { FormClose(); };
  qv::Connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  qv::Connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  qv::Connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  qv::Connect(FileListBox1, &qv::FileListBox::changed, this, [this] { FileListBox1Change(); });
}

void TQuelvar::Button2Click() {
  if (Button2->text() == QString::fromUtf8(kParar)) {
    Cancelar = true;
    Button2->setText(QString::fromUtf8(kSalir));
    return;
  }
  close();
}

void TQuelvar::Button1Click() {
  const LoteEnMarcha enMarcha;
  Button1->setEnabled(false);
  Button2->setText(QString::fromUtf8(kParar));

  // The folder and its maps are taken once: a change of drive or directory
  // while a program runs lists the window anew but does not change the batch.
  const std::string directorio = DirectoryListBox1->Directory();
  std::vector<std::string> mapas;
  const int total = FileListBox1->count();
  for (int i = 0; i < total; ++i) {
    mapas.push_back(FileListBox1->Item(i));
  }

  qv::Application& app = *qv::Application::Instance();
  // What the batch replaces is kept, so that quelvar-cli --undo can give it back.
  RegistroLote registro(directorio);
  registroLote_ = &registro;
  struct Suelta {
    UndoSink*& registro;
    ~Suelta() { registro = nullptr; }
  } suelta{registroLote_};
  ResumenLote resumen;
  if (!CheckBoxPrograma->isChecked()) {
    // No program: the window handles no events until the batch ends, so the
    // maps can be many in flight. The first failure still ends the batch
    // with no map after it replaced.
    LoteSinPrograma(directorio, mapas, resumen);
    app.MessageBox(resumen.Texto(Cancelar ? "Cancelado" : "Hecho"), "Fin");
    Button1->setEnabled(true);
    Cancelar = false;
    Button2->setText(QString::fromUtf8(kSalir));
    return;
  }
  PasoLote paso;
  paso.reetiqueta = [this](const std::string& ruta) { return ProcesaMap(ruta); };
  // The program and its parameters are read afresh for every map.
  paso.programa = [this]() -> std::optional<ProgramaLote> {
    if (!CheckBoxPrograma->isChecked()) {
      return std::nullopt;
    }
    return ProgramaLote{qv::StdStr(EditPrograma->text()), qv::StdStr(EditParametros->text())};
  };
  paso.espera = EsperaPrograma;
  for (const std::string& mapa : mapas) {
    const ResultadoPaso r = ProcesaPaso(RutaDelMapa(directorio, mapa), paso);
    // The window's policy: a map that is kept or skipped is named in the end
    // message and the batch goes on; an input/output error, or a program that
    // cannot start ("No se puede iniciar la aplicación"), ends the batch and
    // reaches the error box.
    switch (r.outcome) {
      case ResultadoPaso::Outcome::Kept:
        resumen.Conservado(mapa);
        continue;
      case ResultadoPaso::Outcome::Skipped:
        resumen.Omitido(mapa);
        continue;
      case ResultadoPaso::Outcome::Failed:
      case ResultadoPaso::Outcome::ProgramNotStarted:
        std::rethrow_exception(r.error);
      case ResultadoPaso::Outcome::Relabelled:
        break;
    }
    if (!r.programRan) {
      continue;
    }
    if (r.ProgramFailed()) {
      resumen.ProgramaFallido(mapa);
    }
    if (app.Terminated() || Cancelar) {
      break;
    }
  }

  app.MessageBox(resumen.Texto(Cancelar ? "Cancelado" : "Hecho"), "Fin");
  Button1->setEnabled(true);
  Cancelar = false;
  Button2->setText(QString::fromUtf8(kSalir));
}

void TQuelvar::LoteSinPrograma(const std::string& directorio, const std::vector<std::string>& mapas,
                               ResumenLote& resumen) {
  MotorLote motor;
  for (int i = 0; i < ListBox1->count(); ++i) {
    motor.extensiones.push_back(qv::StdStr(ListBox1->item(i)->text()));
  }
  motor.terminaEnError = true;
  motor.deshacer = registroLote_;
  std::exception_ptr error;
  std::string ultimo;  // the last map's lines, as ProcesaMap leaves them in Memo1
  motor.alTerminar = [&](std::size_t i, const ResultadoPaso& r, std::string_view despues) {
    ultimo.clear();
    switch (r.outcome) {
      case ResultadoPaso::Outcome::Kept:
        resumen.Conservado(mapas[i]);
        break;
      case ResultadoPaso::Outcome::Skipped:
        resumen.Omitido(mapas[i]);
        break;
      case ResultadoPaso::Outcome::Failed:
      case ResultadoPaso::Outcome::ProgramNotStarted:
        error = r.error;
        break;
      case ResultadoPaso::Outcome::Relabelled:
        ultimo = despues;
        break;
    }
  };
  Memo1->clear();
  EjecutaMotor(
      mapas.size(), [&](std::size_t i) { return RutaDelMapa(directorio, mapas[i]); }, motor);
  // Lines end in CR LF in the file and in a line break in the buffer.
  std::string texto;
  for (std::size_t pos = 0; pos < ultimo.size();) {
    const std::size_t fin = ultimo.find("\r\n", pos);
    if (pos > 0) {
      texto += '\n';
    }
    texto.append(ultimo, pos, fin - pos);
    pos = fin == std::string::npos ? ultimo.size() : fin + 2;
  }
  Memo1->setPlainText(QString::fromLatin1(texto.data(), static_cast<qsizetype>(texto.size())));
  if (error) {
    std::rethrow_exception(error);
  }
}

void TQuelvar::SpeedButton1Click() {
  if (OpenDialogPrograma->Execute()) {
    EditPrograma->setText(qv::QStr(OpenDialogPrograma->FileName()));
  }
}

void TQuelvar::FormActivate() {
  Button1->setEnabled(false);
  Cancelar = false;
}

void TQuelvar::FileListBox1Change() {
  Button1->setEnabled(!EnLote && FileListBox1->count() > 0);
}

void TQuelvar::FormClose() {
  // A close that reaches the window after the settings were saved (a second
  // click queued behind the first) saves nothing again.
  if (FicheroIni == nullptr) {
    return;
  }
  Ajustes ajustes;
  ajustes.programa = qv::StdStr(EditPrograma->text());
  ajustes.parametros = qv::StdStr(EditParametros->text());
  ajustes.activo = CheckBoxPrograma->isChecked();
  // A refused write raises here: FicheroIni stays, and so does the window.
  GuardaAjustes(*FicheroIni, ajustes);
  delete FicheroIni;
  FicheroIni = nullptr;
}

void TQuelvar::FormCreate() {
  FicheroIni = new qv::IniFile(kFicheroAjustes);
  const Ajustes ajustes = LeeAjustes(*FicheroIni);
  EditPrograma->setText(qv::QStr(ajustes.programa));
  EditParametros->setText(qv::QStr(ajustes.parametros));
  CheckBoxPrograma->setChecked(ajustes.activo);
}

RelabelResult TQuelvar::ProcesaMap(const std::string& ruta) {
  // Emptied first, so that a map that fails leaves no lines of the one before.
  Memo1->clear();
  std::vector<std::string> extensiones;
  for (int i = 0; i < ListBox1->count(); ++i) {
    extensiones.push_back(qv::StdStr(ListBox1->item(i)->text()));
  }
  std::vector<std::string> lineas;
  const RelabelResult result = RelabelMap(ruta, extensiones, lineas, registroLote_);

  // The buffer is filled once per map: nobody sees it, so a batch should not
  // wait for it line by line. Latin-1 keeps every byte of the lines.
  std::string texto;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    if (i > 0) {
      texto += '\n';
    }
    texto += lineas[i];
  }
  Memo1->setPlainText(QString::fromLatin1(texto.data(), static_cast<qsizetype>(texto.size())));
  return result;
}
