<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>Help</name>
    <message>
        <source>Die Hilfedatei wurde auf Ihrem lokalen Rechner nicht gefunden, bitte gehen Sie auf die Webseite, dort finden Sie eine Kopie der Dokumentation!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Starten der Hilfe!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Das Programm zum Öffnen von %1 konnte nicht gestartet werden.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ja</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nein</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TDI_Cacheupdate</name>
    <message>
        <source>Vorbereitung</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download und Vorbereitung des lokalen Caches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Um die Verarbeitung möglichst effizient zu gestalten und den Datenschutz zu gewährleisten, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wird der für die Titelerkennung benötigte Teil der Datenbank heruntergeladen und ein lokaler Cache angelegt.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dieser Vorgang kann, abhängig von Ihrer Internetgeschwindigkeit, insbesondere bei der ersten Verwendung, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>einen Moment dauern. Bei jeder weiteren Verwendung wird lediglich eine Aktualisierung durchgeführt.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Während dieses Vorgangs können größere Datenmengen Übertagen werden.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aktion:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abgebrochen</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TDI_Execute</name>
    <message>
        <source>Abgleich läuft, abweichende Metadaten werden angezeigt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verarbeitet:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restzeit: (ca.)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kompaktansicht</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alle Übernehmen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Schließen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der Abgleich konnte nicht gestartet werden, der lokale Cache ist nicht vorbereitet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der Tag-Editor steht nicht zur Verfügung.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Metadaten für alle angezeigten Mediendateien übernehmen?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TDI_Menue</name>
    <message>
        <source>Funktions Assistent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Schritt 1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Schritt 2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Schritt 3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verzeichnis(e) wählen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datenbank/Cache Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Titel Identifikation und Abgleich</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Neu beginnen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Derzeit ist eine Programmfunktion aktiv, Sie müssen diese Abbrechen oder Beenden bevor Sie eine neue starten können!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Ausführung der Funktion wird automatisch aus dem vorherigen Schritt gestartet!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TDI_Startseite</name>
    <message>
        <source>Startseite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Herzlich willkommen bei Verocantine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verocantine ist eine Software zur automatischen Vervollständigung von Metadaten.

Ihre Musikdateien werden automatisiert analysiert, identifiziert 
und die Metadaten mit einer von der Gemeinschaft gepflegten Datenbank abgeglichen.
Dies funktioniert mit auch mit völlig unbenannten Musikdateien.

Die Titelerkennung wird auf diesem lokalen Rechner durchgeführt, der hierzu nötige Teil der Datenbank wird im Anschluss 
automatisch heruntergeladen. 
Es werden lediglich Metadaten und akustische Fingerabdrücke anonym mit der zentralen Datenbank abgeglichen.

Mit jedem Benutzer, der seine Bestände einscannt, lernt das System.
Aus diesem Grund ist es wichtig, möglichst die vollständigen Bestände zu scannen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Los gehts !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es ist kein Decoder konfiguriert, ohne diesen können einige wenige Standardformate verarbeitet werden. Bitte prüfen Sie die Decodereinstellungen unter Konfiguration -&gt; Decodereinstellungen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Service-Status:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bitte warten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inkompatibel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte aktualisieren Sie Ihren Client, Sie benötigen mindestens Client Version %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sie sind offline oder der Service ist derzeit nicht verfügbar!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TDI_Verzeichniswahl</name>
    <message>
        <source>Bitte warten Sie, bis der Verzeichnisscan abgeschlossen ist bevor Sie fortsetzen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diesen Pfad wurde schon hinzugefügt!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Erfassen der Dateien/Verzeichnisse:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verzeichniswahl</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folgende Verzeichnisse sind ausgewählt:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verzeichnis hinzufügen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hinzufügen eines Verzeichnisses zum durchsuchen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mit Unterverzeichnissen lesen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nur Dateien in gewähltem Verz.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nur registrierte Dateitypen lesen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dateiauswahl hinzufügen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zusammenstellung wiederholen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Neu beginnen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Weiter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sie haben verschiedene Medienformate ausgewählt, konfigurieren Sie den externen Decoder um diese sicher alle verarbeiten zu können.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hinzufügen einer Dateiauswahl</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verzeichnissauswahl der letzten Programmausführung</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auswahl löschen / neu beginnen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es wurde keine gespeicherte Zusammenstellung gefunden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es wurden keine Verzeichnisse gewählt, trotzdem schließen?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei(n)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>keine Dateien gewählt</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TGridFiles</name>
    <message>
        <source>Dein %1:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Community %1:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Titel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Künstler</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Album</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TrackNr</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jahr</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Genre</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BPM</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SynPos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nicht unterstützt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Übernehmen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verwerfen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bearbeiten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Für dieses Format wird das Schreiben der Metadaten leider noch nicht unterstützt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Titelerkennung: %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bewertung: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TGridRate</name>
    <message>
        <source>Community-Eintrag bewerten: links gut, rechts schlecht</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TMainform</name>
    <message>
        <source>Funktions Assistent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Schließen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Programm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log anzeigen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Beenden</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Konfiguration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anpassung an hochauflösende Bildschirme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Einstellungen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Programmdebug</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Programmkonfiguration zurücksetzen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Informationen zu den Programmverzeichnissen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deutsch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Englisch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sprachcode eingeben</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zurücksetzen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hilfe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Programmdokumentation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Benutzerinformationen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Programminformationen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Bildschirmauflösung unterschreitet die Breite von 800 und/oder die Höhe von 600! In diesem Modus können nicht alle Formular richtig dargestellt werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Derzeit ist eine Programmfunktion aktiv, brechen Sie diese ab und schließen Sie dann das Programm!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es ist folgendes Problem aufgetreten:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wollen Sie das Problem zur allgemeinen Programmverbesserung an die Entwicklung schicken?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte überprüfen Sie bei Problemen immer ob eine neuere Programmversion vorliegt.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Änderung der Skalierung der Oberfläche wird erst nach dem Neustart der Software aktiv</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Damit diese Änderung gültig wird, müssen Sie die Software neu starten!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sie haben den Debug Modus deaktiviert.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diese Funktion sollte nur in Absprache mit dem technischen Support aktiviert werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Funktion aktivieren?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Achtung: Debugmode aktiv!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Das Programm wurde aus folgendem Pfad gestartet:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Daten werden derzeit in folgendem Verzeichnis abgelegt:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(Datenpfad Wahlweise %appdata% oder %programdata%, bei WindowsApps abweichend)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ihre UserID lautet:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(diese sollten Sie ggf. bei Anfragen an den technischen Support angeben)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Spracheinstellung konnte nicht gespeichert werden:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sprache %1 wurde eingestellt, bitte starten Sie die Anwendung neu damit die Änderung wirksam wird</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte Sprachcode eingeben (zweistellig):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Spracheinstellung wurde zurückgesetzt, bitte starten Sie die Anwendung neu damit die Änderung wirksam wird</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der Testmodus wurde aktiviert</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der lokale Modus wurde aktiviert</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TSubdirectoryWindow</name>
    <message>
        <source>Lese Verzeichnisse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>abbrechen</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TTagEditorCoverDlg</name>
    <message>
        <source>Cover hinzufügen/ändern</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte wählen Sie deinen Covertyp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TTageditor</name>
    <message>
        <source>Tag vollständig löschen? (wird sofort ausgeführt)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wollen Sie einen neuen Dateinamen aus dem Tag erzeugen (sofern möglich)?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Umbenennen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte neuen Namen eingeben:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Umbenennen der Datei</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cover hinzufügen/ändern</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Laden des Covers, bitte wählen Sie eine andere Datei bzw. einen anderen Dateityp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exportieren</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei existiert bereits, überschreiben?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte wählen Sie eine Gruppe aus, die Sie der Datei zuordnen möchten!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wollen Sie jetzt eine neue Gruppe anlegen und dieser Datei zuordnen?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gruppenname</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte neuen Gruppennamen eingeben:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diese Gruppe ist bereits zugeordnet!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte zuerst Gruppe wählen aus der diese Datei entfernt werden soll!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ändern</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dateiname in die Zwischenablage kopieren</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zurücksetzen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tag (weitere)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cover</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abwärtskompatibler Tag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abbruch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abspielen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unicode Tags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>- Bitte warten -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tag:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Track:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Titel:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Artist:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Titel und Artist tauschen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Album:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Album aus dem Verzeichnisnamen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jahr:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Typ:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kommentar:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Composer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Orig. Artist:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copyright:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>URL:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Encoded v.:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BPM:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synch. Pos.:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aus Dateiname</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kopiere zu komp. Tag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Löschen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hinzufügen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alle Löschen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kopiere zu Tag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format Informationen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Spieldauer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MPEG Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audiolayer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prüfsumme:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitrate:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Samplingrate:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gepuffert:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>freies Bit:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modus:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Erweiterung:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Geschützt:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Original:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Betonung:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scannen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dateityp:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mehr</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bewertung / Gruppierung</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bewertung</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gruppen die dieser Datei zugeordnet sind. Dahinter sehen Sie ob die Gruppe im Index [I], der Datei[D] oder beidem eingetragen ist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>hinzuf.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entf.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datenverarbeitung</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dateiinformationen / Tageditor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(geändert)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es ist ein Fehler beim Laden aufgetreten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lese Frameheader</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hz</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>kByte/sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Samples</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames gelesen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bytes/Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Layer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>kBit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(Scan)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(VBR)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(n.v.)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>interner Fehler: geladener Dateiname unbekannt!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>interner Fehler: geladener Dateiname existiert nicht!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Speichern wird vorbereitet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aktualisieren der Datei</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Oberfläche löschen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es ist ein Fehler beim Speichern aufgetreten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aktualisieren der Datei (einfacher Tag)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aktualisieren der Datei (erweiterter Tag)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aktualisiere Tag:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Tdateiwahl_simple</name>
    <message>
        <source>Dateien wählen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auswahl wählen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alle wählen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auswahl aufheben</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte wählen Sie zunächst das Verzeichnis, die Dateiauswahl folgt im Anschluss:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 Dateien</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 gewählt</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TfrmLog</name>
    <message>
        <source>Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alles in die Zwischenablage kopieren</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auswahl in die Zwischenablage kopieren</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TfrmMemoryInfo</name>
    <message>
        <source>Vom System reservierter Heap (Bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Belegter Speicher (Bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Freier Speicher (Bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Freie Blöcke</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Freie kleine Blöcke (Fastbins)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Freie kleine Blöcke (Bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Einzeln reservierte Blöcke (mmap)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Einzeln reservierte Blöcke (Bytes)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Am Heap-Ende freigebbar (Bytes)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TfrmProductInfo</name>
    <message>
        <source>Produktinformationen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Version </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Homepage:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Support:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gefällt Ihnen Verocantine? Mit einer Spende unterstützen Sie die Weiterentwicklung und den Betrieb der Datenbank.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hilfe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Feedback</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>auf Update prüfen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datenschutzerklärung</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Schließen</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>engine</name>
    <message>
        <source> Datensatz kann nicht verarbeitet werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Tag(e)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> kann aufgrund des Headers nicht verarbeitet werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> kann nicht reinitialisiert werden! db_createfile()</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> kann nicht reinitialisiert werden! db_init()</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%s existiert nicht!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%s konnte nicht umbenannt werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abfrage der Cache Informationen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abgebrochen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Achtung: Ihre aktuelle Konfiguration sowie gespeicherte Zustände werden gelöscht!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Achtung: ein anderer Prozess blockiert den Schreibzugriff auf %s! Die Datei wurde im Lesemodus geöffnet (Rückschreiben von Daten ist nicht möglich)!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Anwendung &quot;%s&quot; läuft bereits!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aufgrund von Berechtigungsbeschränkungen nicht eingelesene Verzeichnisse werden angezeigt!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aufruffehler: falsche Dateierweiterung!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aufruffehler: falsche Indexeinstellung!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Außerhalb Bereich</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bereinige lokalen Cache</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bereite lokalen Cache vor, einen Moment Geduld bitte...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bereits gespeicherte Informationen müssen leider verworfen und alle Dateien neun eingelesen werden. Dies ist leider nötig da etwas gändert/verbessert wurde.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte Anwendung neu starten !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte haben Sie einen Moment Geduld bis alle noch laufenden Vorgänge abgeschlossen oder abgebrochen sind.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bitte warten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Das Programm hat beim nächstn Start wieder seine urprüngliche Programmkonfiguration.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei %s existiert nicht!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei %s hat eine falsche Zeichenkodierung und kann daher nicht geladen werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei %s kann nicht erstellt werden.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei %s kann nicht geöffnet werden.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei ist keine %s Datei!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datei wird von einem anderen Prozess belegt</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dateien und Unterverzeichnisse werden ermittelt...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dateiname unbekannt!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datenkonvertierung von %s fehlgeschlagen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datenladen von ungespeichertem Datensatz nicht möglich!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Datensatz zu lang (%d Bytes)!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug_Done Fehler beim Löschen der Debugdatei!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug_Done Fehler!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug_Init Fehler!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Debug_Init konnte nicht gestartet werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Decoder nicht gefunden: %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der abwärtskompatible Tag konnte nicht entfernt werden.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Altdaten konnten nicht konvertiert werden, ein Backup der Daten wird in der Datei %s gehalten!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Datei %s konnte nicht angelegt werden</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Datei %s konnte nicht geschrieben werden</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Datei hat mehr Zeilen, als die Tabelle aufnehmen kann.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dies ist keine für diesen Betriebsmodus gültige Datei! (DATEIKENNUNG)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dies ist keine für diesen Betriebsmodus gültige Datei! (DC)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dies ist keine gültige Datei! (HEADER CC/Einst)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dies ist keine gültige Datei! (HEADER Rev)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dies ist keine gültige Datei! (HEADER)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dieser Vorgang kann etwas Zeit in Anspruch nehmen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download der Cache Dateien</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es ist ein Problem beim Laden der Cache Informationen aufgetreten, ggf. müssen Sie Ihren Client aktualisieren</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es muss eine Datenkonvertierung durchgeführt werden. Dieser Vorgang passiert voll automatisch, benötigt aber einige Zeit!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es werden nur Dateien ab Revision C unterstützt, ältere Daten müsse für die Verwendung konvertiert werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Anlegen der Datamemory Datei, erstellte AFPs können nicht für Folgevorgänge gespeichert werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Anlegen des Backupverzeichnis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Ausführen der Prozessorzuordnung</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Einlesen (Status %d ) von &quot;%s&quot; bei &quot;%s&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Entfernen von Verzeichnis &quot;%s&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Erstellen von %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Konvertieren des AFP Cache: %s %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Konvertieren des AFP Datensatzes: %s %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Laden der Metadaten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Löschen der Datei!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Löschen der Konfigurationsdatei. Bitte Anwendung schließen und Datei manuell löschen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Rating der Metadaten: %d : %s (%d ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Schreiben der Metadaten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Umbenennen der Datei %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Updaten der Datei!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim WebRequst(Add): %d : %s (%d ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim WebRequst(Update): %d : %s (%d ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim Öffnen von %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler beim öffnen der AFP Cache Datei %s : %d</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler wurde korrigiert!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fehler: Verzeichnisstruktur konnte nicht angelegt werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Funktion nicht im Status Run möglich</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headerprüfung fehlgeschlagen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hinweis &quot;%s&quot; wird nicht erfasst.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hinweis: &quot;%s&quot; in &quot;%s&quot; wird nicht erfasst (ausgeschlossen wegen Namen)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Init Fehler (checkheaderrevision): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Init Fehler (laden): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interner Fehler, Indexeinstellungsfehler</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interner Fehler: Es konnte kein Datenpfad gefunden/erzeugt werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interner dbfehler: insrow daten beinhaltet nicht gepuffertes feld!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keine Informationen zum Löschen vorhanden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keine Rows vorhanden da Colcount 0!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Konfiguration wurde entfernt, Startkonfiguration wird wiederhergestellt !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lese Verzeichnisse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lese Verzeichnisse (abgeschlossen)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lesefehler in Datei %s:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lokal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lokaler Cache vorbereitet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minuten</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nach Abschluss der Konvertierung können Sie wie gewohnt weiter arbeiten.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nachladen aus Datei nicht möglich!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nachladen von Datensatz %d aus Datei nicht möglich!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nicht möglich in Modus %d</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pfad %s existiert nicht!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quelle:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Schreibfehler in Datei %s:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sie haben mehrere Dateien mit unterschiedlichem CC geladen, laden Sie die Datein einzeln!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sind Sie wirklich sicher? Alle Informationen müssen dann erneut eingelesen werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sollte dieses Problem permanent auftreten, wenden Sie sich bitte an den technischen Support!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stunden</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TDbDynGrid: Fehler beim Schließen von %s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ungültige Dateirev: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ungültiger Eintrag in der Liste der Cache Dateien</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verzeichnisscanner wird gestartet...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verzeichnisse und Dateien wurden erfasst.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warnung beim Laden von %s: Datenanzahl stimmt nicht! (ist/sol) %d %d</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wert unterschreitet 0!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wollen Sie das Menü wirklich schließen? Nicht abgearbeitete Einträge gehen dabei verloren.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wollen Sie die Verarbeitung abbrechen?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zeile wurde gelöscht</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zu viele Parameter angegeben!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>abbrechen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>datamemory Datenbank konnte nicht angelegt werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>datamemory Datenbank konnte nicht initialisiert werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>db_createfile: %s existiert bereits, überschreiben?!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>dbdaten in %d ungültig! (datei)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entferne leeres Verzeichnis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>int Fehler: checkfileidentifier: identifier muss übergeben werden!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>interne dbrowsinf nicht setzbar!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>interne dbrowsinf ungültig!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mergefields mit zwei leeren feldern nicht möglich!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>schließen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>wird berechnet...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Übergebene Spaltenanzahl stimmt nicht!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Übergebenes Startverzeichnis muss existieren!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>verzeichniswahl_simple</name>
    <message>
        <source>Bitte Verzeichnis wählen</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
