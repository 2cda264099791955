<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>CommandLine</name>
    <message>
        <source>Optionen:</source>
        <translation>Options:</translation>
    </message>
    <message>
        <source>  -h, --help          diese Hilfe anzeigen und beenden</source>
        <translation>  -h, --help          show this help and exit</translation>
    </message>
    <message>
        <source>  ONECORE, /ONECORE   nur den ersten Prozessorkern verwenden</source>
        <translation>  ONECORE, /ONECORE   use only the first processor core</translation>
    </message>
    <message>
        <source>  -platform NAME, -style NAME und die weiteren Optionen von Qt</source>
        <translation>  -platform NAME, -style NAME and Qt&apos;s other options</translation>
    </message>
    <message>
        <source>Handbuch: </source>
        <translation>Manual: </translation>
    </message>
    <message>
        <source>nicht gefunden</source>
        <translation>not found</translation>
    </message>
    <message>
        <source>Aufruf: verocantine [Optionen] [Dateien und Ordner]</source>
        <translation>Usage: verocantine [options] [files and folders]</translation>
    </message>
    <message>
        <source>  Dateien und Ordner kommen in Schritt 1 (Verzeichniswahl)</source>
        <translation>  files and folders go to step 1 (choosing folders)</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>Die Hilfedatei wurde auf Ihrem lokalen Rechner nicht gefunden, bitte gehen Sie auf die Webseite, dort finden Sie eine Kopie der Dokumentation!</source>
        <translation>The help file was not found on this computer. Please visit the website, where you will find a copy of the documentation.</translation>
    </message>
    <message>
        <source>Fehler beim Starten der Hilfe!</source>
        <translation>The help could not be opened.</translation>
    </message>
    <message>
        <source>Verocantine_Handbuch.pdf</source>
        <translation>Verocantine_Manual.pdf</translation>
    </message>
</context>
<context>
    <name>PatternField</name>
    <message>
        <source>Felder: %artist% %albumartist% %album% %title% %track% %year% %genre% %bpm% %ext% %filename%; %track:2% füllt mit Nullen auf; „/“ trennt Ordner; ein Teil in eckigen Klammern entfällt, wenn ein Feld darin leer ist.</source>
        <translation>Fields: %artist% %albumartist% %album% %title% %track% %year% %genre% %bpm% %ext% %filename%; %track:2% pads with zeros; “/” separates folders; a part in square brackets is left out when a field inside it is empty.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Das Programm zum Öffnen von %1 konnte nicht gestartet werden.</source>
        <translation>The program for opening %1 could not be started.</translation>
    </message>
    <message>
        <source>Ja</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Nein</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>TApplication</name>
    <message>
        <source>unbekannter Fehler</source>
        <translation>unknown error</translation>
    </message>
</context>
<context>
    <name>TDI_Cacheupdate</name>
    <message>
        <source>Vorbereitung</source>
        <translation>Preparation</translation>
    </message>
    <message>
        <source>Download und Vorbereitung des lokalen Caches</source>
        <translation>Downloading and preparing the local cache</translation>
    </message>
    <message>
        <source>Um die Verarbeitung möglichst effizient zu gestalten und den Datenschutz zu gewährleisten, </source>
        <translation>To make processing as efficient as possible and to protect your privacy, </translation>
    </message>
    <message>
        <source>wird der für die Titelerkennung benötigte Teil der Datenbank heruntergeladen und ein lokaler Cache angelegt.</source>
        <translation>the part of the database needed for track recognition is downloaded and kept in a local cache.</translation>
    </message>
    <message>
        <source>Dieser Vorgang kann, abhängig von Ihrer Internetgeschwindigkeit, insbesondere bei der ersten Verwendung, </source>
        <translation>Depending on the speed of your internet connection, this can take a while, </translation>
    </message>
    <message>
        <source>einen Moment dauern. Bei jeder weiteren Verwendung wird lediglich eine Aktualisierung durchgeführt.</source>
        <translation>especially the first time. After that, the cache is only brought up to date.</translation>
    </message>
    <message>
        <source>Aktion:</source>
        <translation>Action:</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Abgebrochen</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>Während dieses Vorgangs können größere Datenmengen übertragen werden.</source>
        <translation>Larger amounts of data may be transferred during this process.</translation>
    </message>
</context>
<context>
    <name>TDI_Execute</name>
    <message>
        <source>Abgleich läuft, abweichende Metadaten werden angezeigt</source>
        <translation>Matching in progress, differing metadata is shown</translation>
    </message>
    <message>
        <source>Verarbeitet:</source>
        <translation>Processed:</translation>
    </message>
    <message>
        <source>Restzeit: (ca.)</source>
        <translation>Time left (approx.):</translation>
    </message>
    <message>
        <source>Kompaktansicht</source>
        <translation>Compact view</translation>
    </message>
    <message>
        <source>Alle Übernehmen</source>
        <translation>Accept All</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Schließen</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Der Abgleich konnte nicht gestartet werden, der lokale Cache ist nicht vorbereitet.</source>
        <translation>Matching could not be started because the local cache is not prepared.</translation>
    </message>
    <message>
        <source>Der Tag-Editor steht nicht zur Verfügung.</source>
        <translation>The tag editor is not available.</translation>
    </message>
    <message>
        <source>Metadaten für alle angezeigten Mediendateien übernehmen?</source>
        <translation>Accept the metadata for all media files shown?</translation>
    </message>
    <message>
        <source>Abgleich abgebrochen, abweichende Metadaten werden angezeigt</source>
        <translation>Matching stopped, differing metadata is shown</translation>
    </message>
    <message>
        <source>Abgleich beendet, abweichende Metadaten werden angezeigt</source>
        <translation>Matching finished, differing metadata is shown</translation>
    </message>
    <message>
        <source>Für dieses Format wird das Schreiben der Metadaten leider noch nicht unterstützt</source>
        <translation>Sorry, writing metadata is not yet supported for this format</translation>
    </message>
    <message>
        <source>Alle Übernehmen ist beendet.</source>
        <translation>Accept All has finished.</translation>
    </message>
    <message>
        <source>Geschrieben: %1</source>
        <translation>Written: %1</translation>
    </message>
    <message>
        <source>Übersprungen, da das Schreiben der Metadaten für ihr Format nicht unterstützt wird: %1</source>
        <translation>Skipped because writing metadata is not supported for their format: %1</translation>
    </message>
    <message>
        <source>Fehlgeschlagen (die Gründe stehen im Log): %1</source>
        <translation>Failed (the reasons are in the log): %1</translation>
    </message>
    <message>
        <source>Rückgängig</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Was „Alle Übernehmen“ geschrieben hat, wiederherstellen</source>
        <translation>Restore what “Accept All” wrote</translation>
    </message>
    <message>
        <source>Datei oder Grund suchen</source>
        <translation>Search file or reason</translation>
    </message>
    <message>
        <source>&amp;Zeigen:</source>
        <translation>&amp;Show:</translation>
    </message>
    <message>
        <source>Abweichende Metadaten (%1)</source>
        <translation>Differing metadata (%1)</translation>
    </message>
    <message>
        <source>Alle Dateien (%1)</source>
        <translation>All files (%1)</translation>
    </message>
    <message>
        <source>Alle (%1)</source>
        <translation>All (%1)</translation>
    </message>
    <message>
        <source>Benennt jede Datei nach dem Übernehmen in ihrem Ordner nach dem Muster aus „Programm → Dateien ordnen…“ um (ohne dessen Ordner): %1</source>
        <translation>After accepting, renames each file in its folder by the pattern of “Program → Organise files…” (without its folders): %1</translation>
    </message>
    <message>
        <source>Übernommene umbenennen</source>
        <translation>Rename accepted files</translation>
    </message>
    <message>
        <source>Nur die Felder zeigen, die sich ändern würden</source>
        <translation>Show only the fields that would change</translation>
    </message>
    <message>
        <source>Die angehakten Werte aller angezeigten Einträge übernehmen (%1)</source>
        <translation>Accept the ticked values of all entries shown (%1)</translation>
    </message>
    <message>
        <source>Datei oder Wert suchen</source>
        <translation>Search file or value</translation>
    </message>
    <message>
        <source>Abgleich</source>
        <translation>Run order</translation>
    </message>
    <message>
        <source>Datei</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Erkennung</source>
        <translation>Match</translation>
    </message>
    <message>
        <source>Bewertung</source>
        <translation>Rating</translation>
    </message>
    <message>
        <source>Reihenfolge der Einträge: wie der Abgleich sie fand, nach Dateiname, nach Titelerkennung (die beste zuerst) oder nach Bewertung (die beste zuerst)</source>
        <translation>Order of the entries: as the run found them, by file name, by match (best first) or by rating (best first)</translation>
    </message>
    <message>
        <source>&amp;Sortieren:</source>
        <translation>S&amp;ort:</translation>
    </message>
    <message>
        <source>Su&amp;chen:</source>
        <translation>Sear&amp;ch:</translation>
    </message>
    <message>
        <source>%1 wurde nicht geschrieben: %2</source>
        <translation>%1 was not written: %2</translation>
    </message>
    <message>
        <source>unbekannter Fehler</source>
        <translation>unknown error</translation>
    </message>
</context>
<context>
    <name>TDI_Menue</name>
    <message>
        <source>Schritt 1</source>
        <translation>Step 1</translation>
    </message>
    <message>
        <source>Schritt 2</source>
        <translation>Step 2</translation>
    </message>
    <message>
        <source>Schritt 3</source>
        <translation>Step 3</translation>
    </message>
    <message>
        <source>Verzeichnis(e) wählen</source>
        <translation>Choose folder(s)</translation>
    </message>
    <message>
        <source>Neu beginnen</source>
        <translation>Start over</translation>
    </message>
    <message>
        <source>Die Ausführung der Funktion wird automatisch aus dem vorherigen Schritt gestartet!</source>
        <translation>This function is started automatically from the previous step.</translation>
    </message>
    <message>
        <source>Derzeit ist eine Programmfunktion aktiv, Sie müssen diese abbrechen oder beenden, bevor Sie eine neue starten können!</source>
        <translation>A program function is currently running. You must cancel or finish it before you can start a new one.</translation>
    </message>
    <message>
        <source>Funktionsassistent</source>
        <translation>Wizard</translation>
    </message>
    <message>
        <source>Datenbank-/Cache-Download</source>
        <translation>Database/cache download</translation>
    </message>
    <message>
        <source>Titel-Identifikation und Abgleich</source>
        <translation>Track identification and matching</translation>
    </message>
</context>
<context>
    <name>TDI_Startseite</name>
    <message>
        <source>Startseite</source>
        <translation>Start page</translation>
    </message>
    <message>
        <source>Herzlich willkommen bei Verocantine</source>
        <translation>Welcome to Verocantine</translation>
    </message>
    <message>
        <source>Service-Status:</source>
        <translation>Service status:</translation>
    </message>
    <message>
        <source>bitte warten</source>
        <translation>please wait</translation>
    </message>
    <message>
        <source>Inkompatibel</source>
        <translation>Incompatible</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>Sie sind offline oder der Service ist derzeit nicht verfügbar!</source>
        <translation>You are offline or the service is currently unavailable.</translation>
    </message>
    <message>
        <source>Verocantine ist eine Software zur automatischen Vervollständigung von Metadaten.

Ihre Musikdateien werden automatisiert analysiert, identifiziert und die Metadaten mit einer von der Gemeinschaft gepflegten Datenbank abgeglichen.
Dies funktioniert auch mit völlig unbenannten Musikdateien.

Die Titelerkennung wird auf diesem lokalen Rechner durchgeführt, der hierzu nötige Teil der Datenbank wird im Anschluss automatisch heruntergeladen.
Es werden lediglich Metadaten und akustische Fingerabdrücke anonym mit der zentralen Datenbank abgeglichen.

Mit jedem Benutzer, der seine Bestände einscannt, lernt das System.
Aus diesem Grund ist es wichtig, möglichst die vollständigen Bestände zu scannen.</source>
        <translation>Verocantine completes the metadata of your music automatically.

Your music files are analysed and identified automatically, and their metadata is matched against a database maintained by the community.
This works even with music files that have no names at all.

Track recognition runs here on your computer; the part of the database it needs is downloaded automatically in the next step.
Only metadata and acoustic fingerprints are matched, anonymously, against the central database.

The system learns from every user who scans their collection.
That is why it is important to scan your collection as completely as possible.</translation>
    </message>
    <message>
        <source>Los geht&apos;s!</source>
        <translation>Let&apos;s go!</translation>
    </message>
    <message>
        <source>Bitte aktualisieren Sie Ihren Client, Sie benötigen mindestens Client-Version %1.</source>
        <translation>Please update your client; you need at least client version %1.</translation>
    </message>
    <message>
        <source>Zeitüberschreitung</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>Der Service hat nicht rechtzeitig geantwortet, bitte versuchen Sie es später noch einmal (&quot;Neu beginnen&quot;).</source>
        <translation>The service did not answer in time; please try again later (&quot;Start over&quot;).</translation>
    </message>
    <message>
        <source>Es ist kein externer Decoder konfiguriert. MP3, WAV, FLAC, Ogg Vorbis und Opus werden auch ohne ihn verarbeitet; für weitere Formate wie AAC (MP4) oder WMA prüfen Sie bitte die Decodereinstellungen unter Konfiguration -&gt; Einstellungen.</source>
        <translation>No external decoder is configured. MP3, WAV, FLAC, Ogg Vorbis and Opus are processed without one; for further formats such as AAC (MP4) or WMA please check the decoder settings under Configuration -&gt; Settings.</translation>
    </message>
</context>
<context>
    <name>TDI_Verzeichniswahl</name>
    <message>
        <source>Fehler beim Erfassen der Dateien/Verzeichnisse:</source>
        <translation>Error while collecting the files/folders:</translation>
    </message>
    <message>
        <source>Verzeichniswahl</source>
        <translation>Folder selection</translation>
    </message>
    <message>
        <source>Folgende Verzeichnisse sind ausgewählt:</source>
        <translation>The following folders are selected:</translation>
    </message>
    <message>
        <source>Verzeichnis hinzufügen</source>
        <translation>Add folder</translation>
    </message>
    <message>
        <source>mit Unterverzeichnissen lesen</source>
        <translation>include subfolders</translation>
    </message>
    <message>
        <source>nur Dateien in gewähltem Verz.</source>
        <translation>only files in the chosen folder</translation>
    </message>
    <message>
        <source>nur registrierte Dateitypen lesen</source>
        <translation>only read registered file types</translation>
    </message>
    <message>
        <source>Dateiauswahl hinzufügen</source>
        <translation>Add files</translation>
    </message>
    <message>
        <source>Zusammenstellung wiederholen</source>
        <translation>Repeat last selection</translation>
    </message>
    <message>
        <source>Neu beginnen</source>
        <translation>Start over</translation>
    </message>
    <message>
        <source>Weiter</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>Hinzufügen einer Dateiauswahl</source>
        <translation>Add a selection of files</translation>
    </message>
    <message>
        <source>Auswahl löschen / neu beginnen</source>
        <translation>Clear selection / start over</translation>
    </message>
    <message>
        <source>Es wurde keine gespeicherte Zusammenstellung gefunden!</source>
        <translation>No saved selection was found.</translation>
    </message>
    <message>
        <source>Es wurden keine Verzeichnisse gewählt, trotzdem schließen?</source>
        <translation>No folders have been chosen. Close anyway?</translation>
    </message>
    <message>
        <source>Datei(n)</source>
        <translation>file(s)</translation>
    </message>
    <message>
        <source>keine Dateien gewählt</source>
        <translation>no files chosen</translation>
    </message>
    <message>
        <source>[manuelle Dateiauswahl]</source>
        <translation>[files chosen by hand]</translation>
    </message>
    <message>
        <source>Bitte warten Sie, bis der Verzeichnisscan abgeschlossen ist, bevor Sie fortfahren.</source>
        <translation>Please wait until the folder scan has finished before you continue.</translation>
    </message>
    <message>
        <source>Dieser Pfad wurde schon hinzugefügt!</source>
        <translation>This path has already been added.</translation>
    </message>
    <message>
        <source>Hinzufügen eines Verzeichnisses zum Durchsuchen</source>
        <translation>Add a folder to search</translation>
    </message>
    <message>
        <source>Sie haben verschiedene Medienformate ausgewählt, konfigurieren Sie den externen Decoder, um diese sicher alle verarbeiten zu können.</source>
        <translation>You have selected various media formats. Configure the external decoder to make sure all of them can be processed.</translation>
    </message>
    <message>
        <source>Verzeichnisauswahl der letzten Programmausführung</source>
        <translation>Folder selection of the last run</translation>
    </message>
</context>
<context>
    <name>TGridDelegate</name>
    <message>
        <source>Titelerkennung: %1%</source>
        <translation>Match: %1%</translation>
    </message>
    <message>
        <source>Bewertung: %1</source>
        <translation>Rating: %1</translation>
    </message>
    <message>
        <source>&amp;Übernehmen</source>
        <translation>&amp;Accept</translation>
    </message>
    <message>
        <source>nicht unterstützt</source>
        <translation>not supported</translation>
    </message>
    <message>
        <source>&amp;Verwerfen</source>
        <translation>&amp;Reject</translation>
    </message>
    <message>
        <source>&amp;Bearbeiten</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>Nimmt die angehakten Werte der Community in die Datei (Tasten: %1 oder die Eingabetaste im Raster)</source>
        <translation>Writes the ticked community values into the file (keys: %1 or Enter in the grid)</translation>
    </message>
    <message>
        <source>Für dieses Format wird das Schreiben der Metadaten leider noch nicht unterstützt</source>
        <translation>Sorry, writing metadata is not yet supported for this format</translation>
    </message>
    <message>
        <source>Taste: %1</source>
        <translation>Key: %1</translation>
    </message>
    <message>
        <source>Community-Eintrag bewerten: links gut, rechts schlecht (Tasten + und -)</source>
        <translation>Rate the community entry: left good, right bad (keys + and -)</translation>
    </message>
</context>
<context>
    <name>TGridModel</name>
    <message>
        <source>Titelerkennung: %1%</source>
        <translation>Match: %1%</translation>
    </message>
    <message>
        <source>Datei / Feld</source>
        <translation>File / field</translation>
    </message>
    <message>
        <source>Dein Wert</source>
        <translation>Your value</translation>
    </message>
    <message>
        <source>Community</source>
        <translation>Community</translation>
    </message>
    <message>
        <source>Erkennung</source>
        <translation>Match</translation>
    </message>
</context>
<context>
    <name>TGridView</name>
    <message>
        <source>Abweichende Metadaten</source>
        <translation>Differing metadata</translation>
    </message>
</context>
<context>
    <name>TMainform</name>
    <message>
        <source>Schließen</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Programm</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>Log anzeigen</source>
        <translation>Show log</translation>
    </message>
    <message>
        <source>Beenden</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Konfiguration</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>Anpassung an hochauflösende Bildschirme</source>
        <translation>Adapt to high-resolution screens</translation>
    </message>
    <message>
        <source>Einstellungen</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Programmdebug</source>
        <translation>Program debugging</translation>
    </message>
    <message>
        <source>Programmkonfiguration zurücksetzen</source>
        <translation>Reset program configuration</translation>
    </message>
    <message>
        <source>Informationen zu den Programmverzeichnissen</source>
        <translation>Program folders</translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Deutsch</source>
        <translation>German</translation>
    </message>
    <message>
        <source>Englisch</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Sprachcode eingeben</source>
        <translation>Enter language code</translation>
    </message>
    <message>
        <source>Zurücksetzen</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Hilfe</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Programmdokumentation</source>
        <translation>Program documentation</translation>
    </message>
    <message>
        <source>Benutzerinformationen</source>
        <translation>User information</translation>
    </message>
    <message>
        <source>Programminformationen</source>
        <translation>About the program</translation>
    </message>
    <message>
        <source>Derzeit ist eine Programmfunktion aktiv, brechen Sie diese ab und schließen Sie dann das Programm!</source>
        <translation>A program function is currently running. Please cancel it, then close the program.</translation>
    </message>
    <message>
        <source>Es ist folgendes Problem aufgetreten:</source>
        <translation>The following problem has occurred:</translation>
    </message>
    <message>
        <source>Wollen Sie das Problem zur allgemeinen Programmverbesserung an die Entwicklung schicken?</source>
        <translation>Would you like to send the problem to the developers to help improve the program?</translation>
    </message>
    <message>
        <source>Die Änderung der Skalierung der Oberfläche wird erst nach dem Neustart der Software aktiv</source>
        <translation>The new interface scaling takes effect when the program is restarted</translation>
    </message>
    <message>
        <source>Damit diese Änderung gültig wird, müssen Sie die Software neu starten!</source>
        <translation>You must restart the program for this change to take effect.</translation>
    </message>
    <message>
        <source>Diese Funktion sollte nur in Absprache mit dem technischen Support aktiviert werden!</source>
        <translation>This function should only be switched on in agreement with technical support.</translation>
    </message>
    <message>
        <source>Funktion aktivieren?</source>
        <translation>Switch it on?</translation>
    </message>
    <message>
        <source>Das Programm wurde aus folgendem Pfad gestartet:</source>
        <translation>The program was started from this path:</translation>
    </message>
    <message>
        <source>Daten werden derzeit in folgendem Verzeichnis abgelegt:</source>
        <translation>Data is currently stored in this folder:</translation>
    </message>
    <message>
        <source>Ihre UserID lautet:</source>
        <translation>Your user ID is:</translation>
    </message>
    <message>
        <source>(diese sollten Sie ggf. bei Anfragen an den technischen Support angeben)</source>
        <translation>(please quote it when you contact technical support)</translation>
    </message>
    <message>
        <source>Die Spracheinstellung konnte nicht gespeichert werden:</source>
        <translation>The language setting could not be saved:</translation>
    </message>
    <message>
        <source>Bitte Sprachcode eingeben (zweistellig):</source>
        <translation>Please enter the language code (two letters):</translation>
    </message>
    <message>
        <source>Der Testmodus wurde aktiviert</source>
        <translation>Test mode has been switched on</translation>
    </message>
    <message>
        <source>Der lokale Modus wurde aktiviert</source>
        <translation>Local mode has been switched on</translation>
    </message>
    <message>
        <source>Die Bildschirmauflösung unterschreitet die Breite von 800 und/oder die Höhe von 600! In diesem Modus können nicht alle Formulare richtig dargestellt werden!</source>
        <translation>The screen resolution is below a width of 800 and/or a height of 600. In this mode, not all windows can be displayed correctly.</translation>
    </message>
    <message>
        <source>Bitte überprüfen Sie bei Problemen immer, ob eine neuere Programmversion vorliegt.</source>
        <translation>If you have problems, please always check whether a newer version of the program is available.</translation>
    </message>
    <message>
        <source>Sie haben den Debugmodus deaktiviert.</source>
        <translation>You have switched off debug mode.</translation>
    </message>
    <message>
        <source>Achtung: Debugmodus aktiv!</source>
        <translation>Attention: debug mode is on!</translation>
    </message>
    <message>
        <source>Sprache %1 wurde eingestellt, bitte starten Sie die Anwendung neu, damit die Änderung wirksam wird</source>
        <translation>Language %1 has been set. Please restart the application for the change to take effect</translation>
    </message>
    <message>
        <source>Die Spracheinstellung wurde zurückgesetzt, bitte starten Sie die Anwendung neu, damit die Änderung wirksam wird</source>
        <translation>The language setting has been reset. Please restart the application for the change to take effect</translation>
    </message>
    <message>
        <source>Funktionsassistent</source>
        <translation>Wizard</translation>
    </message>
    <message>
        <source>Die Einstellungen konnten nicht gespeichert werden:</source>
        <translation>The settings could not be saved:</translation>
    </message>
    <message>
        <source>Änderungsverlauf…</source>
        <translation>Change history…</translation>
    </message>
    <message>
        <source>Doppelte Titel finden…</source>
        <translation>Find duplicate tracks…</translation>
    </message>
    <message>
        <source>(Datenpfad wahlweise $XDG_DATA_HOME/Verocantine, ohne XDG_DATA_HOME ~/.local/share/Verocantine, oder /var/lib/Verocantine)</source>
        <translation>(the data path is either $XDG_DATA_HOME/Verocantine, ~/.local/share/Verocantine without XDG_DATA_HOME, or /var/lib/Verocantine)</translation>
    </message>
    <message>
        <source>Dateien ordnen…</source>
        <translation>Organise files…</translation>
    </message>
</context>
<context>
    <name>TPatternDialog</name>
    <message>
        <source>Umbenennen</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Tags aus dem Dateinamen</source>
        <translation>Tags from the file name</translation>
    </message>
    <message>
        <source>Der neue Name entsteht aus den Tags nach dem Muster; Sie können ihn vor dem Umbenennen noch ändern.</source>
        <translation>The new name is made from the tags by the pattern; you can still change it before renaming.</translation>
    </message>
    <message>
        <source>Die Felder werden nach dem Muster aus dem Dateinamen (und den Ordnern darüber) gelesen.</source>
        <translation>The fields are read from the file name (and the folders above it) by the pattern.</translation>
    </message>
    <message>
        <source>&amp;Muster:</source>
        <translation>&amp;Pattern:</translation>
    </message>
    <message>
        <source>&amp;Neuer Name:</source>
        <translation>&amp;New name:</translation>
    </message>
    <message>
        <source>&amp;Umbenennen</source>
        <translation>&amp;Rename</translation>
    </message>
    <message>
        <source>Ü&amp;bernehmen</source>
        <translation>&amp;Apply</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Feld</source>
        <translation>Field</translation>
    </message>
    <message>
        <source>Bisher</source>
        <translation>Now</translation>
    </message>
    <message>
        <source>Neu</source>
        <translation>New</translation>
    </message>
</context>
<context>
    <name>TRunFilesModel</name>
    <message>
        <source>Datei</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Ergebnis</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Grund</source>
        <translation>Reason</translation>
    </message>
</context>
<context>
    <name>TSubdirectoryWindow</name>
    <message>
        <source>Lese Verzeichnisse</source>
        <translation>Reading folders</translation>
    </message>
    <message>
        <source>abbrechen</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TTagEditorCoverDlg</name>
    <message>
        <source>Cover hinzufügen/ändern</source>
        <translation>Add/change cover</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Bitte wählen Sie Ihren Covertyp</source>
        <translation>Please choose your cover type</translation>
    </message>
</context>
<context>
    <name>TTagFieldModel</name>
    <message>
        <source>&lt;verschiedene&gt;</source>
        <translation>&lt;various&gt;</translation>
    </message>
    <message>
        <source>Die Dateien haben hier verschiedene Werte; sie bleiben, wie sie sind, solange Sie das Feld nicht ändern.</source>
        <translation>The files have different values here; they stay as they are unless you change the field.</translation>
    </message>
    <message>
        <source>Tag</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>ID3v1-Tag</source>
        <translation>ID3v1 tag</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>ms</translation>
    </message>
</context>
<context>
    <name>TTageditor</name>
    <message>
        <source>Tag vollständig löschen? (wird sofort ausgeführt)</source>
        <translation>Delete the tag completely? (takes effect immediately)</translation>
    </message>
    <message>
        <source>Fehler beim Umbenennen der Datei</source>
        <translation>The file could not be renamed</translation>
    </message>
    <message>
        <source>Cover hinzufügen/ändern</source>
        <translation>Add/change cover</translation>
    </message>
    <message>
        <source>Fehler beim Laden des Covers, bitte wählen Sie eine andere Datei bzw. einen anderen Dateityp</source>
        <translation>The cover could not be loaded. Please choose another file or another file type</translation>
    </message>
    <message>
        <source>Exportieren</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Datei existiert bereits, überschreiben?</source>
        <translation>The file already exists. Overwrite it?</translation>
    </message>
    <message>
        <source>Bitte wählen Sie eine Gruppe aus, die Sie der Datei zuordnen möchten!</source>
        <translation>Please choose a group to assign to the file.</translation>
    </message>
    <message>
        <source>Wollen Sie jetzt eine neue Gruppe anlegen und dieser Datei zuordnen?</source>
        <translation>Do you want to create a new group now and assign it to this file?</translation>
    </message>
    <message>
        <source>Gruppenname</source>
        <translation>Group name</translation>
    </message>
    <message>
        <source>Bitte neuen Gruppennamen eingeben:</source>
        <translation>Please enter the new group name:</translation>
    </message>
    <message>
        <source>Diese Gruppe ist bereits zugeordnet!</source>
        <translation>This group is already assigned.</translation>
    </message>
    <message>
        <source>Ändern</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>Dateiname in die Zwischenablage kopieren</source>
        <translation>Copy file name to clipboard</translation>
    </message>
    <message>
        <source>DE</source>
        <translation>DE</translation>
    </message>
    <message>
        <source>EN</source>
        <translation>EN</translation>
    </message>
    <message>
        <source>Zurücksetzen</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Tag</source>
        <translation>Tag</translation>
    </message>
    <message>
        <source>Tag (weitere)</source>
        <translation>Tag (more)</translation>
    </message>
    <message>
        <source>Cover</source>
        <translation>Cover</translation>
    </message>
    <message>
        <source>Abwärtskompatibler Tag</source>
        <translation>Backward-compatible tag</translation>
    </message>
    <message>
        <source>Abbruch</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Abspielen</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>- Bitte warten -</source>
        <translation>- Please wait -</translation>
    </message>
    <message>
        <source>Tag:</source>
        <translation>Tag:</translation>
    </message>
    <message>
        <source>Titel und Artist tauschen</source>
        <translation>Swap title and artist</translation>
    </message>
    <message>
        <source>Album aus dem Verzeichnisnamen</source>
        <translation>Album from the folder name</translation>
    </message>
    <message>
        <source>Aus Dateiname</source>
        <translation>From file name</translation>
    </message>
    <message>
        <source>Kopiere zu komp. Tag</source>
        <translation>Copy to compat. tag</translation>
    </message>
    <message>
        <source>Löschen</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>hinzufügen</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Alle Löschen</source>
        <translation>Delete all</translation>
    </message>
    <message>
        <source>Kopiere zu Tag</source>
        <translation>Copy to tag</translation>
    </message>
    <message>
        <source>Spieldauer:</source>
        <translation>Duration:</translation>
    </message>
    <message>
        <source>Frames:</source>
        <translation>Frames:</translation>
    </message>
    <message>
        <source>MPEG Version:</source>
        <translation>MPEG version:</translation>
    </message>
    <message>
        <source>Audiolayer:</source>
        <translation>Audio layer:</translation>
    </message>
    <message>
        <source>Prüfsumme:</source>
        <translation>Checksum:</translation>
    </message>
    <message>
        <source>Bitrate:</source>
        <translation>Bit rate:</translation>
    </message>
    <message>
        <source>Samplingrate:</source>
        <translation>Sample rate:</translation>
    </message>
    <message>
        <source>Gepuffert:</source>
        <translation>Padded:</translation>
    </message>
    <message>
        <source>freies Bit:</source>
        <translation>Private bit:</translation>
    </message>
    <message>
        <source>Modus:</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>Erweiterung:</source>
        <translation>Extension:</translation>
    </message>
    <message>
        <source>Geschützt:</source>
        <translation>Copyrighted:</translation>
    </message>
    <message>
        <source>Original:</source>
        <translation>Original:</translation>
    </message>
    <message>
        <source>Betonung:</source>
        <translation>Emphasis:</translation>
    </message>
    <message>
        <source>Scannen</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Dateityp:</source>
        <translation>File type:</translation>
    </message>
    <message>
        <source>Mehr</source>
        <translation>More</translation>
    </message>
    <message>
        <source>Bewertung / Gruppierung</source>
        <translation>Rating / grouping</translation>
    </message>
    <message>
        <source>Bewertung</source>
        <translation>Rating</translation>
    </message>
    <message>
        <source>hinzuf.</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>entf.</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>1 </source>
        <translation>1 </translation>
    </message>
    <message>
        <source>5 </source>
        <translation>5 </translation>
    </message>
    <message>
        <source>Datenverarbeitung</source>
        <translation>Processing data</translation>
    </message>
    <message>
        <source>Dateiinformationen / Tageditor</source>
        <translation>File information / tag editor</translation>
    </message>
    <message>
        <source>(geändert)</source>
        <translation>(modified)</translation>
    </message>
    <message>
        <source>Es ist ein Fehler beim Laden aufgetreten</source>
        <translation>An error occurred while loading</translation>
    </message>
    <message>
        <source>Lese Frameheader</source>
        <translation>Reading frame headers</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>channels</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>kByte/sec</source>
        <translation>kB/s</translation>
    </message>
    <message>
        <source>Samples</source>
        <translation>samples</translation>
    </message>
    <message>
        <source>Frames gelesen</source>
        <translation>frames read</translation>
    </message>
    <message>
        <source>Bytes/Frame</source>
        <translation>bytes/frame</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Layer</source>
        <translation>Layer</translation>
    </message>
    <message>
        <source>kBit</source>
        <translation>kbit/s</translation>
    </message>
    <message>
        <source>(Scan)</source>
        <translation>(scan)</translation>
    </message>
    <message>
        <source>(VBR)</source>
        <translation>(VBR)</translation>
    </message>
    <message>
        <source>(n.v.)</source>
        <translation>(n/a)</translation>
    </message>
    <message>
        <source>interner Fehler: geladener Dateiname unbekannt!</source>
        <translation>Internal error: the loaded file name is unknown.</translation>
    </message>
    <message>
        <source>interner Fehler: geladener Dateiname existiert nicht!</source>
        <translation>Internal error: the loaded file name does not exist.</translation>
    </message>
    <message>
        <source>Speichern wird vorbereitet</source>
        <translation>Preparing to save</translation>
    </message>
    <message>
        <source>Aktualisieren der Datei</source>
        <translation>Updating the file</translation>
    </message>
    <message>
        <source>Oberfläche löschen</source>
        <translation>Clearing the window</translation>
    </message>
    <message>
        <source>Es ist ein Fehler beim Speichern aufgetreten</source>
        <translation>An error occurred while saving</translation>
    </message>
    <message>
        <source>Aktualisieren der Datei (einfacher Tag)</source>
        <translation>Updating the file (simple tag)</translation>
    </message>
    <message>
        <source>Aktualisieren der Datei (erweiterter Tag)</source>
        <translation>Updating the file (extended tag)</translation>
    </message>
    <message>
        <source>Aktualisiere Tag:</source>
        <translation>Updating tag:</translation>
    </message>
    <message>
        <source>Bitte zuerst die Gruppe wählen, aus der diese Datei entfernt werden soll!</source>
        <translation>Please first choose the group to remove this file from.</translation>
    </message>
    <message>
        <source>Unicode-Tags</source>
        <translation>Unicode tags</translation>
    </message>
    <message>
        <source>Formatinformationen</source>
        <translation>Format information</translation>
    </message>
    <message>
        <source>Gruppen, die dieser Datei zugeordnet sind. Dahinter sehen Sie, ob die Gruppe im Index [I], in der Datei [D] oder in beidem eingetragen ist</source>
        <translation>Groups assigned to this file. Next to each group you can see whether it is recorded in the index [I], in the file [D] or in both</translation>
    </message>
    <message>
        <source>Der Dateiname passt nicht zum Muster.</source>
        <translation>The file name does not fit the pattern.</translation>
    </message>
    <message>
        <source>(wird nicht übernommen)</source>
        <translation>(not taken over)</translation>
    </message>
    <message>
        <source>Das Muster ergibt für diese Datei keinen Namen (die Felder des Namens sind leer).</source>
        <translation>The pattern gives this file no name (the fields of the name are empty).</translation>
    </message>
    <message>
        <source>Lese Tags</source>
        <translation>Reading tags</translation>
    </message>
    <message>
        <source>Aktualisieren der Dateien</source>
        <translation>Updating the files</translation>
    </message>
    <message>
        <source>Diese Dateien konnten nicht geschrieben werden:</source>
        <translation>These files could not be written:</translation>
    </message>
    <message>
        <source>%1 Dateien</source>
        <translation>%1 files</translation>
    </message>
</context>
<context>
    <name>Tdateiwahl_simple</name>
    <message>
        <source>Dateien wählen</source>
        <translation>Choose files</translation>
    </message>
    <message>
        <source>Auswahl wählen</source>
        <translation>Choose selection</translation>
    </message>
    <message>
        <source>Alle wählen</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>Auswahl aufheben</source>
        <translation>Select none</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Bitte wählen Sie zunächst das Verzeichnis, die Dateiauswahl folgt im Anschluss:</source>
        <translation>Please choose the folder first; you will choose the files next:</translation>
    </message>
    <message>
        <source>%1 Dateien</source>
        <translation>%1 files</translation>
    </message>
    <message>
        <source>%1 gewählt</source>
        <translation>%1 selected</translation>
    </message>
</context>
<context>
    <name>TfrmChangeHistory</name>
    <message>
        <source>Änderungsverlauf</source>
        <translation>Change history</translation>
    </message>
    <message>
        <source>Nr.</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>Zeit</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Aktion</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>Dateien</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>Zustand</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Dateien der gewählten Aktion:</source>
        <translation>Files of the selected action:</translation>
    </message>
    <message>
        <source>Datei / Feld</source>
        <translation>File / field</translation>
    </message>
    <message>
        <source>Vorher</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>Nachher</source>
        <translation>After</translation>
    </message>
    <message>
        <source>Rückgängig</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Alle Dateien der gewählten Aktion wiederherstellen</source>
        <translation>Restore all files of the selected action</translation>
    </message>
    <message>
        <source>Gewählte Dateien rückgängig</source>
        <translation>Undo selected files</translation>
    </message>
    <message>
        <source>Verlauf leeren</source>
        <translation>Clear history</translation>
    </message>
    <message>
        <source>Schließen</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Der Änderungsverlauf arbeitet …</source>
        <translation>The change history is working …</translation>
    </message>
    <message>
        <source>rückgängig gemacht</source>
        <translation>undone</translation>
    </message>
    <message>
        <source>Rückgängig gemacht: Aktion %1</source>
        <translation>Undo of action %1</translation>
    </message>
    <message>
        <source>Rückgängig gemacht</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>Übernehmen</source>
        <translation>Accept</translation>
    </message>
    <message>
        <source>Alle Übernehmen</source>
        <translation>Accept All</translation>
    </message>
    <message>
        <source>Tag-Editor</source>
        <translation>Tag editor</translation>
    </message>
    <message>
        <source>Speichern</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Alle Übernehmen (Kommandozeile)</source>
        <translation>Accept all (command line)</translation>
    </message>
    <message>
        <source>Tags setzen (Kommandozeile)</source>
        <translation>Set tags (command line)</translation>
    </message>
    <message>
        <source>… und %1 weitere</source>
        <translation>… and %1 more</translation>
    </message>
    <message>
        <source>Wiederherstellbare Dateien: %1</source>
        <translation>Files that can be restored: %1</translation>
    </message>
    <message>
        <source>Wiederhergestellte Dateien: %1</source>
        <translation>Files restored: %1</translation>
    </message>
    <message>
        <source>Unverändert gelassene Dateien (seit der Änderung anders geändert oder nicht lesbar): %1</source>
        <translation>Files left unchanged (changed otherwise since, or unreadable): %1</translation>
    </message>
    <message>
        <source>Keine Datei kann wiederhergestellt werden.</source>
        <translation>No file can be restored.</translation>
    </message>
    <message>
        <source>Die übrigen Dateien wiederherstellen?</source>
        <translation>Restore the other files?</translation>
    </message>
    <message>
        <source>Die Änderungen rückgängig machen?</source>
        <translation>Undo the changes?</translation>
    </message>
    <message>
        <source>Den ganzen Änderungsverlauf löschen? Danach kann keine der bisherigen Änderungen mehr rückgängig gemacht werden.</source>
        <translation>Delete the whole change history? None of the changes so far can be undone afterwards.</translation>
    </message>
    <message>
        <source>Doppelte Titel: Übrige in den Papierkorb</source>
        <translation>Duplicate tracks: others moved to trash</translation>
    </message>
    <message>
        <source>Doppelte Titel: Übrige verschoben (Kommandozeile)</source>
        <translation>Duplicate tracks: others moved (command line)</translation>
    </message>
    <message>
        <source>Verschieben</source>
        <translation>Move</translation>
    </message>
    <message>
        <source>Dateien nach Tags geordnet (Kommandozeile)</source>
        <translation>Files organised by their tags (command line)</translation>
    </message>
    <message>
        <source>Tags aus dem Dateipfad (Kommandozeile)</source>
        <translation>Tags from the file path (command line)</translation>
    </message>
    <message>
        <source>Dateien nach Tags geordnet</source>
        <translation>Files organised by their tags</translation>
    </message>
</context>
<context>
    <name>TfrmDuplicates</name>
    <message>
        <source>ca. %1 kbit/s</source>
        <translation>about %1 kbit/s</translation>
    </message>
    <message>
        <source>%1 kbit/s</source>
        <translation>%1 kbit/s</translation>
    </message>
    <message>
        <source>In den Papierkorb verschoben: %1 Dateien</source>
        <translation>Moved to trash: %1 files</translation>
    </message>
    <message>
        <source>Nicht verschoben: %1 Dateien</source>
        <translation>Not moved: %1 files</translation>
    </message>
    <message>
        <source>… und %1 weitere</source>
        <translation>… and %1 more</translation>
    </message>
    <message>
        <source>Das Verschieben lässt sich im Änderungsverlauf (Menü „Programm“) rückgängig machen.</source>
        <translation>The move can be undone in the change history (menu “Program”).</translation>
    </message>
    <message>
        <source>Doppelte Titel finden</source>
        <translation>Find duplicate tracks</translation>
    </message>
    <message>
        <source>Ordner, in denen gesucht wird:</source>
        <translation>Folders to search:</translation>
    </message>
    <message>
        <source>Hinzufügen…</source>
        <translation>Add…</translation>
    </message>
    <message>
        <source>Entfernen</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Auswahl des Assistenten</source>
        <translation>Wizard&apos;s selection</translation>
    </message>
    <message>
        <source>Die Verzeichnisse übernehmen, die im ersten Schritt des Assistenten gewählt sind</source>
        <translation>Take the folders chosen in the wizard&apos;s first step</translation>
    </message>
    <message>
        <source>Mit Unterverzeichnissen</source>
        <translation>With subfolders</translation>
    </message>
    <message>
        <source>Gilt für Ordner, die hier hinzugefügt werden</source>
        <translation>Applies to folders added here</translation>
    </message>
    <message>
        <source>Suchen</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Behalten</source>
        <translation>Keep</translation>
    </message>
    <message>
        <source>Datei</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Bitrate</source>
        <translation>Bit rate</translation>
    </message>
    <message>
        <source>Länge</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>Übereinstimmung</source>
        <translation>Match</translation>
    </message>
    <message>
        <source>Gründe</source>
        <translation>Reasons</translation>
    </message>
    <message>
        <source>Abspielen</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Übrige in den Papierkorb</source>
        <translation>Move the others to trash</translation>
    </message>
    <message>
        <source>Jede nicht behaltene Datei jeder Gruppe in den Papierkorb verschieben</source>
        <translation>Move every file not kept of every group to the trash</translation>
    </message>
    <message>
        <source>Schließen</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Ordner wählen</source>
        <translation>Choose a folder</translation>
    </message>
    <message>
        <source>%1 (ohne Unterverzeichnisse)</source>
        <translation>%1 (without subfolders)</translation>
    </message>
    <message>
        <source>Ohne Änderungsverlauf wird keine Datei verschoben.</source>
        <translation>Without the change history no file is moved.</translation>
    </message>
    <message>
        <source>%1 von %2 Dateien</source>
        <translation>%1 of %2 files</translation>
    </message>
    <message>
        <source>Fingerabdrücke: %1</source>
        <translation>Fingerprints: %1</translation>
    </message>
    <message>
        <source>Vergleichen: %1</source>
        <translation>Comparing: %1</translation>
    </message>
    <message>
        <source>Tags lesen: %1</source>
        <translation>Reading tags: %1</translation>
    </message>
    <message>
        <source>Dateien werden gesammelt …</source>
        <translation>Collecting files …</translation>
    </message>
    <message>
        <source>Die Suche wurde abgebrochen.</source>
        <translation>The search was cancelled.</translation>
    </message>
    <message>
        <source>Wird abgebrochen …</source>
        <translation>Cancelling …</translation>
    </message>
    <message>
        <source>Gruppe %1: %2 Dateien</source>
        <translation>Group %1: %2 files</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Mit dem Abspielprogramm des Systems öffnen</source>
        <translation>Open with the system&apos;s player</translation>
    </message>
    <message>
        <source>Durchsuchte Dateien: %1, Gruppen von Kopien: %2</source>
        <translation>Files searched: %1, groups of copies: %2</translation>
    </message>
    <message>
        <source>ohne Fingerabdruck: %1</source>
        <translation>without a fingerprint: %1</translation>
    </message>
    <message>
        <source>%1 lässt sich nicht abspielen: %2</source>
        <translation>%1 cannot be played: %2</translation>
    </message>
    <message>
        <source>%1 Dateien in den Papierkorb verschieben? Von jeder Gruppe bleibt die markierte Datei.</source>
        <translation>Move %1 files to the trash? Of each group the marked file stays.</translation>
    </message>
    <message>
        <source>Dateien werden in den Papierkorb verschoben …</source>
        <translation>Moving files to the trash …</translation>
    </message>
</context>
<context>
    <name>TfrmKonfig</name>
    <message>
        <source>Einstellungen</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Akustischer Fingerabdruck</source>
        <translation>Acoustic fingerprint</translation>
    </message>
    <message>
        <source>Externen Decoder verwenden</source>
        <translation>Use an external decoder</translation>
    </message>
    <message>
        <source>Decoderaufruf, verwenden Sie folgende Platzhalter: %i=Eingabedatei %o=Ausgabedatei</source>
        <translation>Decoder command line; use these placeholders: %i=input file %o=output file</translation>
    </message>
    <message>
        <source>Performance- und Speichereinstellung</source>
        <translation>Performance and memory</translation>
    </message>
    <message>
        <source>Hohe Performance, Decoderdaten im Speicher ablegen</source>
        <translation>High performance, keep the decoder&apos;s data in memory</translation>
    </message>
    <message>
        <source>Ausgabeparameter für den Speicher (ersetzt %o)</source>
        <translation>Output parameter for memory mode (replaces %o)</translation>
    </message>
    <message>
        <source>Niedrige Performance, Decoderdaten auf der Festplatte ablegen</source>
        <translation>Low performance, keep the decoder&apos;s data on disk</translation>
    </message>
    <message>
        <source>Verzeichnis für die temporären Decoderdaten</source>
        <translation>Directory for the decoder&apos;s temporary data</translation>
    </message>
    <message>
        <source>Verzeichnis wählen</source>
        <translation>Choose directory</translation>
    </message>
    <message>
        <source>Einstellungen testen</source>
        <translation>Test settings</translation>
    </message>
    <message>
        <source>FFmpeg ist ein möglicher externer Decoder. Er ist ebenfalls kostenlos, und mit ihm arbeiten die Funktionen des akustischen Fingerabdrucks mit nahezu jedem Audio- und Videoformat.</source>
        <translation>FFmpeg is a possible external decoder. It is free of charge too, and with it the acoustic fingerprint functions work with nearly every audio and video format.</translation>
    </message>
    <message>
        <source>FFmpeg Download</source>
        <translation>FFmpeg download</translation>
    </message>
    <message>
        <source>Cache</source>
        <translation>Cache</translation>
    </message>
    <message>
        <source>Um die Verarbeitung möglichst effizient zu gestalten und den Datenschutz zu gewährleisten, wird der für die Titelerkennung benötigte Teil der Datenbank heruntergeladen und ein lokaler Cache angelegt.</source>
        <translation>To keep processing efficient and to protect your privacy, the part of the database needed for title identification is downloaded into a local cache.</translation>
    </message>
    <message>
        <source>Standardverzeichnis</source>
        <translation>Default directory</translation>
    </message>
    <message>
        <source>Cacheverzeichnis leeren</source>
        <translation>Empty the cache directory</translation>
    </message>
    <message>
        <source>Voreinstellungen anwenden</source>
        <translation>Apply presets</translation>
    </message>
    <message>
        <source>Voreinstellungen für FFmpeg anwenden</source>
        <translation>Apply presets for FFmpeg</translation>
    </message>
    <message>
        <source>Kein externer Decoder konfiguriert</source>
        <translation>No external decoder configured</translation>
    </message>
    <message>
        <source>Mediendatei zum Testen wählen</source>
        <translation>Choose a media file for the test</translation>
    </message>
    <message>
        <source>Fehler beim Ausführen des Befehls: </source>
        <translation>Error running the command: </translation>
    </message>
    <message>
        <source>Fehler beim Löschen der temporären Datei</source>
        <translation>Error deleting the temporary file</translation>
    </message>
    <message>
        <source>Wollen Sie den lokalen Cache jetzt löschen? Er muss dann bei der nächsten Programmausführung neu aufgebaut/heruntergeladen werden.</source>
        <translation>Do you want to delete the local cache now? It will then be rebuilt/downloaded again at the next run.</translation>
    </message>
    <message>
        <source>Cache erfolgreich gelöscht</source>
        <translation>Cache deleted successfully</translation>
    </message>
    <message>
        <source>Der Decoder wurde erfolgreich getestet. (Ausgabedaten sind PCM)</source>
        <translation>The decoder was tested successfully. (The output data is PCM)</translation>
    </message>
    <message>
        <source>Der Decoder erzeugt kein PCM, Formattag ist kein WAVE_FORMAT_PCM(0x0001)</source>
        <translation>The decoder does not produce PCM, the format tag is not WAVE_FORMAT_PCM(0x0001)</translation>
    </message>
    <message>
        <source>Die Decoder-Ausgabedatei konnte nicht gelesen werden</source>
        <translation>The decoder&apos;s output file could not be read</translation>
    </message>
    <message>
        <source>Der Decoder wird zum Zugriff auf die Audiodaten der verschiedenen Dateiformate benötigt. Sie können hier optional einen externen Decoder konfigurieren, der es Ihnen ermöglicht, weitere Formate zu verarbeiten, die der eingebaute Decoder nicht lesen kann.</source>
        <translation>The decoder gives access to the audio data of the various file formats. Here you can optionally configure an external decoder that lets you process further formats the built-in decoder cannot read.</translation>
    </message>
    <message>
        <source>Eingebauten Decoder verwenden (libmpg123 und libsndfile)</source>
        <translation>Use the built-in decoder (libmpg123 and libsndfile)</translation>
    </message>
    <message>
        <source>Einstellungen für den externen Decoder</source>
        <translation>Settings for the external decoder</translation>
    </message>
    <message>
        <source>Klicken Sie auf den Konfigurationsbutton für den Decoder, alle nötigen Einstellungen werden damit automatisch eingetragen.</source>
        <translation>Click the preset button for the decoder; it fills in all the settings needed.</translation>
    </message>
    <message>
        <source>Tuning-Tipp: Die hohe Performance (Decoderdaten im Speicher) erspart die temporären Dateien auf der Festplatte.</source>
        <translation>Tuning tip: high performance (the decoder&apos;s data in memory) saves the temporary files on the disk.</translation>
    </message>
    <message>
        <source>Bei dem Cache für die lokale Titelerkennung handelt es sich um temporäre Daten. Sollten Sie diesen in ein anderes Verzeichnis verlegen oder Probleme haben, können Sie diesen jederzeit löschen (zurücksetzen). Beim nächsten Programmlauf wird er automatisch erneut heruntergeladen.</source>
        <translation>The cache for local title identification holds temporary data. If you want to move it to another directory or have problems with it, you can delete (reset) it at any time. It is downloaded again automatically at the next run.</translation>
    </message>
    <message>
        <source>Verzeichnis für die temporären Cache-Dateien:</source>
        <translation>Directory for the temporary cache files:</translation>
    </message>
    <message>
        <source>Aufruf für Decoder/Encoder wurde eingefügt. Nach der Installation des externen Decoders sollten Sie die Konfiguration über den Button &quot;Einstellungen testen&quot; überprüfen.</source>
        <translation>The decoder command line has been filled in. After installing the external decoder, check the configuration with the &quot;Test settings&quot; button.</translation>
    </message>
    <message>
        <source>Tuning-Tipp: Legen Sie diesen Pfad auf ein möglichst schnelles lokales Laufwerk, damit die Verarbeitung nicht durch langsame Festplattenzugriffe für temporäre Decoderdaten ausgebremst wird. Derzeit konfiguriert ist %1</source>
        <translation>Tuning tip: put this directory on a fast local drive so that slow disk access for the decoder&apos;s temporary data does not hold up processing. Currently configured: %1</translation>
    </message>
    <message>
        <source>Bitte wählen Sie eine Mediendatei eines beliebigen Formates, um den Decoder zu testen</source>
        <translation>Please choose a media file of any format to test the decoder</translation>
    </message>
    <message>
        <source>Audio-/Videodateien</source>
        <translation>Audio/video files</translation>
    </message>
    <message>
        <source>Das angegebene Verzeichnis %1 existiert nicht!</source>
        <translation>The directory %1 does not exist!</translation>
    </message>
    <message>
        <source>Decodierfehler</source>
        <translation>Decoding error</translation>
    </message>
    <message>
        <source>Cache konnte nicht vollständig gelöscht werden. Bitte starten Sie das Programm neu und versuchen Sie es erneut.</source>
        <translation>The cache could not be deleted completely. Please restart the program and try again.</translation>
    </message>
    <message>
        <source>Es werden keine weiteren Einstellungen benötigt: MP3 wird mit libmpg123 gelesen, WAV, FLAC, Ogg Vorbis und Opus mit libsndfile.</source>
        <translation>No further settings are needed: MP3 is read with libmpg123, WAV, FLAC, Ogg Vorbis and Opus with libsndfile.</translation>
    </message>
    <message>
        <source>Änderungsverlauf</source>
        <translation>Change history</translation>
    </message>
    <message>
        <source>Jede Änderung an Ihren Dateien wird im Änderungsverlauf festgehalten, damit Sie sie rückgängig machen können (Menü „Programm“, „Änderungsverlauf…“). Dort können Sie den Verlauf auch leeren. Ältere Einträge werden beim Start und beim Übernehmen dieser Einstellung gelöscht; 0 bewahrt sie auf, bis Sie den Verlauf leeren.</source>
        <translation>Every change to your files is recorded in the change history so that you can undo it (menu “Program”, “Change history…”). You can also clear the history there. Older entries are deleted at start and when this setting is applied; 0 keeps them until you clear the history.</translation>
    </message>
    <message>
        <source>Änderungen aufbewahren für höchstens:</source>
        <translation>Keep changes for at most:</translation>
    </message>
    <message>
        <source> Tage</source>
        <translation> days</translation>
    </message>
    <message>
        <source>unbegrenzt</source>
        <translation>unlimited</translation>
    </message>
    <message>
        <source>Größe des Caches höchstens:</source>
        <translation>Cache size at most:</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> MB</translation>
    </message>
    <message>
        <source>kein Cache, alles beim Service suchen</source>
        <translation>no cache, look everything up at the service</translation>
    </message>
    <message>
        <source>Externen Decoder für alle Formate verwenden</source>
        <translation>Use the external decoder for all formats</translation>
    </message>
</context>
<context>
    <name>TfrmLog</name>
    <message>
        <source>Log</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Alles in die Zwischenablage kopieren</source>
        <translation>Copy all to clipboard</translation>
    </message>
    <message>
        <source>Auswahl in die Zwischenablage kopieren</source>
        <translation>Copy selection to clipboard</translation>
    </message>
</context>
<context>
    <name>TfrmMemoryInfo</name>
    <message>
        <source>Vom System reservierter Heap (Bytes)</source>
        <translation>Heap reserved from the system (bytes)</translation>
    </message>
    <message>
        <source>Belegter Speicher (Bytes)</source>
        <translation>Memory in use (bytes)</translation>
    </message>
    <message>
        <source>Freier Speicher (Bytes)</source>
        <translation>Free memory (bytes)</translation>
    </message>
    <message>
        <source>Freie Blöcke</source>
        <translation>Free blocks</translation>
    </message>
    <message>
        <source>Freie kleine Blöcke (Fastbins)</source>
        <translation>Free small blocks (fastbins)</translation>
    </message>
    <message>
        <source>Freie kleine Blöcke (Bytes)</source>
        <translation>Free small blocks (bytes)</translation>
    </message>
    <message>
        <source>Einzeln reservierte Blöcke (mmap)</source>
        <translation>Separately reserved blocks (mmap)</translation>
    </message>
    <message>
        <source>Einzeln reservierte Blöcke (Bytes)</source>
        <translation>Separately reserved blocks (bytes)</translation>
    </message>
    <message>
        <source>Am Heap-Ende freigebbar (Bytes)</source>
        <translation>Releasable at heap end (bytes)</translation>
    </message>
</context>
<context>
    <name>TfrmOrganise</name>
    <message>
        <source>Dateien ordnen</source>
        <translation>Organise files</translation>
    </message>
    <message>
        <source>&amp;Ordner, deren Dateien geordnet werden (mit Unterordnern):</source>
        <translation>&amp;Folders whose files are organised (with their sub-folders):</translation>
    </message>
    <message>
        <source>&amp;Hinzufügen…</source>
        <translation>&amp;Add…</translation>
    </message>
    <message>
        <source>&amp;Entfernen</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <source>Auswahl des &amp;Assistenten</source>
        <translation>Wi&amp;zard&apos;s selection</translation>
    </message>
    <message>
        <source>Die Verzeichnisse übernehmen, die im ersten Schritt des Assistenten gewählt sind</source>
        <translation>Take the folders chosen in the wizard&apos;s first step</translation>
    </message>
    <message>
        <source>&amp;Zielordner:</source>
        <translation>&amp;Target folder:</translation>
    </message>
    <message>
        <source>keiner: jede Datei wird in ihrem gewählten Ordner geordnet</source>
        <translation>none: each file is organised in its chosen folder</translation>
    </message>
    <message>
        <source>&amp;Wählen…</source>
        <translation>C&amp;hoose…</translation>
    </message>
    <message>
        <source>&amp;Kein Zielordner</source>
        <translation>&amp;No target folder</translation>
    </message>
    <message>
        <source>Jede Datei wird unterhalb des Ordners geordnet, in dem sie gefunden wurde</source>
        <translation>Each file is organised below the folder it was found in</translation>
    </message>
    <message>
        <source>&amp;Muster:</source>
        <translation>&amp;Pattern:</translation>
    </message>
    <message>
        <source>Ersetzt die Zeichen, die Windows und FAT/exFAT-Speicher nicht annehmen, durch „_“</source>
        <translation>Replaces the characters Windows and FAT/exFAT drives refuse by “_”</translation>
    </message>
    <message>
        <source>Bisheriger Pfad</source>
        <translation>Old path</translation>
    </message>
    <message>
        <source>Neuer Pfad</source>
        <translation>New path</translation>
    </message>
    <message>
        <source>Hinweis</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>O&amp;rdnen</source>
        <translation>&amp;Organise</translation>
    </message>
    <message>
        <source>Die Dateien wie in der Vorschau verschieben</source>
        <translation>Move the files as the preview shows</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>&amp;Schließen</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>Ordner wählen</source>
        <translation>Choose a folder</translation>
    </message>
    <message>
        <source>Zielordner wählen</source>
        <translation>Choose the target folder</translation>
    </message>
    <message>
        <source>Wählen Sie die Ordner, deren Dateien geordnet werden.</source>
        <translation>Choose the folders whose files are organised.</translation>
    </message>
    <message>
        <source>Die Vorschau wird erstellt …</source>
        <translation>Making the preview …</translation>
    </message>
    <message>
        <source>bereits am Platz</source>
        <translation>already in place</translation>
    </message>
    <message>
        <source>Name vergeben: Nummer angehängt</source>
        <translation>Name taken: number added</translation>
    </message>
    <message>
        <source>Unter dem Namen, den das Muster ergibt, liegt schon eine Datei, oder eine andere Datei erhält ihn.</source>
        <translation>A file has the name the pattern gives already, or another file gets it.</translation>
    </message>
    <message>
        <source>%1 Dateien: %2 zu verschieben, %3 bereits am Platz</source>
        <translation>%1 files: %2 to move, %3 already in place</translation>
    </message>
    <message>
        <source>%1 mit angehängter Nummer</source>
        <translation>%1 with a number added</translation>
    </message>
    <message>
        <source>%1 ohne neuen Namen</source>
        <translation>%1 without a new name</translation>
    </message>
    <message>
        <source>Ohne Änderungsverlauf wird keine Datei verschoben.</source>
        <translation>Without the change history no file is moved.</translation>
    </message>
    <message>
        <source>Verschoben: %1 von %2 Dateien</source>
        <translation>Moved: %1 of %2 files</translation>
    </message>
    <message>
        <source>%1 Dateien nach dem Muster „%2“ verschieben?</source>
        <translation>Move %1 files by the pattern “%2”?</translation>
    </message>
    <message>
        <source>Wird abgebrochen …</source>
        <translation>Cancelling …</translation>
    </message>
    <message>
        <source>Verschoben: %1 Dateien</source>
        <translation>Moved: %1 files</translation>
    </message>
    <message>
        <source>Nicht verschoben: %1 Dateien</source>
        <translation>Not moved: %1 files</translation>
    </message>
    <message>
        <source>… und %1 weitere</source>
        <translation>… and %1 more</translation>
    </message>
    <message>
        <source>Abgebrochen: %1 Dateien bleiben, wo sie sind.</source>
        <translation>Cancelled: %1 files stay where they are.</translation>
    </message>
    <message>
        <source>Das Ordnen lässt sich im Änderungsverlauf (Menü „Programm“) rückgängig machen.</source>
        <translation>The organising can be undone in the change history (menu “Program”).</translation>
    </message>
    <message>
        <source>Für Windows &amp;taugliche Namen (ohne &lt; &gt; : &quot; \ | ? *)</source>
        <translation>Names &amp;Windows accepts (without &lt; &gt; : &quot; \ | ? *)</translation>
    </message>
</context>
<context>
    <name>TfrmProductInfo</name>
    <message>
        <source>Produktinformationen</source>
        <translation>Product information</translation>
    </message>
    <message>
        <source> Version </source>
        <translation> version </translation>
    </message>
    <message>
        <source>Homepage:</source>
        <translation>Home page:</translation>
    </message>
    <message>
        <source>Support:</source>
        <translation>Support:</translation>
    </message>
    <message>
        <source>Gefällt Ihnen Verocantine? Mit einer Spende unterstützen Sie die Weiterentwicklung und den Betrieb der Datenbank.</source>
        <translation>Do you like Verocantine? A donation supports its further development and the running of the database.</translation>
    </message>
    <message>
        <source>Hilfe</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Feedback</source>
        <translation>Feedback</translation>
    </message>
    <message>
        <source>auf Update prüfen</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>Datenschutzerklärung</source>
        <translation>Privacy policy</translation>
    </message>
    <message>
        <source>&amp;Schließen</source>
        <translation>&amp;Close</translation>
    </message>
</context>
<context>
    <name>engine</name>
    <message>
        <source> Datensatz kann nicht verarbeitet werden!</source>
        <translation> The record cannot be processed!</translation>
    </message>
    <message>
        <source> Tag(e)</source>
        <translation> day(s)</translation>
    </message>
    <message>
        <source> kann aufgrund des Headers nicht verarbeitet werden!</source>
        <translation> cannot be processed because of its header!</translation>
    </message>
    <message>
        <source> kann nicht reinitialisiert werden! db_createfile()</source>
        <translation> cannot be initialised again! db_createfile()</translation>
    </message>
    <message>
        <source> kann nicht reinitialisiert werden! db_init()</source>
        <translation> cannot be initialised again! db_init()</translation>
    </message>
    <message>
        <source>%s existiert nicht!</source>
        <translation>%s does not exist!</translation>
    </message>
    <message>
        <source>%s konnte nicht umbenannt werden!</source>
        <translation>%s could not be renamed!</translation>
    </message>
    <message>
        <source>Abgebrochen</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>Achtung: Ihre aktuelle Konfiguration sowie gespeicherte Zustände werden gelöscht!</source>
        <translation>Attention: your current configuration and all saved states will be deleted!</translation>
    </message>
    <message>
        <source>Achtung: ein anderer Prozess blockiert den Schreibzugriff auf %s! Die Datei wurde im Lesemodus geöffnet (Rückschreiben von Daten ist nicht möglich)!</source>
        <translation>Attention: another process is blocking write access to %s! The file was opened read-only (data cannot be written back)!</translation>
    </message>
    <message>
        <source>Anwendung &quot;%s&quot; läuft bereits!</source>
        <translation>The application &quot;%s&quot; is already running!</translation>
    </message>
    <message>
        <source>Aufgrund von Berechtigungsbeschränkungen nicht eingelesene Verzeichnisse werden angezeigt!</source>
        <translation>The folders that could not be read because of missing permissions are shown.</translation>
    </message>
    <message>
        <source>Aufruffehler: falsche Dateierweiterung!</source>
        <translation>Call error: wrong file extension!</translation>
    </message>
    <message>
        <source>Aufruffehler: falsche Indexeinstellung!</source>
        <translation>Call error: wrong index setting!</translation>
    </message>
    <message>
        <source>Außerhalb Bereich</source>
        <translation>out of range</translation>
    </message>
    <message>
        <source>Bereinige lokalen Cache</source>
        <translation>Cleaning up the local cache</translation>
    </message>
    <message>
        <source>Bereite lokalen Cache vor, einen Moment Geduld bitte...</source>
        <translation>Preparing the local cache, one moment please...</translation>
    </message>
    <message>
        <source>Bitte warten</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>Datei %s existiert nicht!</source>
        <translation>The file %s does not exist!</translation>
    </message>
    <message>
        <source>Datei %s hat eine falsche Zeichenkodierung und kann daher nicht geladen werden!</source>
        <translation>The file %s has a wrong character encoding and therefore cannot be loaded!</translation>
    </message>
    <message>
        <source>Datei %s kann nicht erstellt werden.</source>
        <translation>The file %s cannot be created.</translation>
    </message>
    <message>
        <source>Datei %s kann nicht geöffnet werden.</source>
        <translation>The file %s cannot be opened.</translation>
    </message>
    <message>
        <source>Datei ist keine %s Datei!</source>
        <translation>The file is not a %s file!</translation>
    </message>
    <message>
        <source>Datei wird von einem anderen Prozess belegt</source>
        <translation>The file is in use by another process</translation>
    </message>
    <message>
        <source>Dateien und Unterverzeichnisse werden ermittelt...</source>
        <translation>Looking for files and subfolders...</translation>
    </message>
    <message>
        <source>Dateiname unbekannt!</source>
        <translation>Unknown file name!</translation>
    </message>
    <message>
        <source>Datenkonvertierung von %s fehlgeschlagen</source>
        <translation>Converting the data of %s failed</translation>
    </message>
    <message>
        <source>Datenladen von ungespeichertem Datensatz nicht möglich!</source>
        <translation>Cannot load the data of an unsaved record!</translation>
    </message>
    <message>
        <source>Datensatz zu lang (%d Bytes)!</source>
        <translation>Record too long (%d bytes)!</translation>
    </message>
    <message>
        <source>Debug_Done Fehler beim Löschen der Debugdatei!</source>
        <translation>Debug_Done: error deleting the debug file!</translation>
    </message>
    <message>
        <source>Debug_Done Fehler!</source>
        <translation>Debug_Done error!</translation>
    </message>
    <message>
        <source>Debug_Init Fehler!</source>
        <translation>Debug_Init error!</translation>
    </message>
    <message>
        <source>Debug_Init konnte nicht gestartet werden!</source>
        <translation>Debug_Init could not be started!</translation>
    </message>
    <message>
        <source>Decoder nicht gefunden: %s</source>
        <translation>Decoder not found: %s</translation>
    </message>
    <message>
        <source>Der abwärtskompatible Tag konnte nicht entfernt werden.</source>
        <translation>The backward-compatible tag could not be removed.</translation>
    </message>
    <message>
        <source>Die Altdaten konnten nicht konvertiert werden, ein Backup der Daten wird in der Datei %s gehalten!</source>
        <translation>The old data could not be converted; a backup of the data is kept in the file %s!</translation>
    </message>
    <message>
        <source>Die Datei %s konnte nicht angelegt werden</source>
        <translation>The file %s could not be created</translation>
    </message>
    <message>
        <source>Die Datei %s konnte nicht geschrieben werden</source>
        <translation>The file %s could not be written</translation>
    </message>
    <message>
        <source>Die Datei hat mehr Zeilen, als die Tabelle aufnehmen kann.</source>
        <translation>The file has more lines than the table can hold.</translation>
    </message>
    <message>
        <source>Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)</source>
        <translation>This is not a valid file for this mode of operation! (CC)</translation>
    </message>
    <message>
        <source>Dies ist keine für diesen Betriebsmodus gültige Datei! (DATEIKENNUNG)</source>
        <translation>This is not a valid file for this mode of operation! (FILE ID)</translation>
    </message>
    <message>
        <source>Dies ist keine für diesen Betriebsmodus gültige Datei! (DC)</source>
        <translation>This is not a valid file for this mode of operation! (DC)</translation>
    </message>
    <message>
        <source>Dies ist keine gültige Datei! (HEADER CC/Einst)</source>
        <translation>This is not a valid file! (HEADER CC/settings)</translation>
    </message>
    <message>
        <source>Dies ist keine gültige Datei! (HEADER Rev)</source>
        <translation>This is not a valid file! (HEADER rev)</translation>
    </message>
    <message>
        <source>Dies ist keine gültige Datei! (HEADER)</source>
        <translation>This is not a valid file! (HEADER)</translation>
    </message>
    <message>
        <source>Dieser Vorgang kann etwas Zeit in Anspruch nehmen.</source>
        <translation>This may take some time.</translation>
    </message>
    <message>
        <source>Es muss eine Datenkonvertierung durchgeführt werden. Dieser Vorgang passiert voll automatisch, benötigt aber einige Zeit!</source>
        <translation>The data has to be converted. This happens fully automatically but takes some time!</translation>
    </message>
    <message>
        <source>Fehler beim Ausführen der Prozessorzuordnung</source>
        <translation>Error assigning the processors</translation>
    </message>
    <message>
        <source>Fehler beim Entfernen von Verzeichnis &quot;%s&quot;</source>
        <translation>Error removing the folder &quot;%s&quot;</translation>
    </message>
    <message>
        <source>Fehler beim Erstellen von %s</source>
        <translation>Error creating %s</translation>
    </message>
    <message>
        <source>Fehler beim Laden der Metadaten</source>
        <translation>Error loading the metadata</translation>
    </message>
    <message>
        <source>Fehler beim Löschen der Datei!</source>
        <translation>Error deleting the file!</translation>
    </message>
    <message>
        <source>Fehler beim Rating der Metadaten: %d : %s (%d ms)</source>
        <translation>Error rating the metadata: %d : %s (%d ms)</translation>
    </message>
    <message>
        <source>Fehler beim Schreiben der Metadaten</source>
        <translation>Error writing the metadata</translation>
    </message>
    <message>
        <source>Fehler beim Umbenennen der Datei %s</source>
        <translation>Error renaming the file %s</translation>
    </message>
    <message>
        <source>Fehler beim Updaten der Datei!</source>
        <translation>Error updating the file!</translation>
    </message>
    <message>
        <source>Fehler beim Öffnen von %s</source>
        <translation>Error opening %s</translation>
    </message>
    <message>
        <source>Fehler wurde korrigiert!</source>
        <translation>The error has been corrected!</translation>
    </message>
    <message>
        <source>Fehler: Verzeichnisstruktur konnte nicht angelegt werden!</source>
        <translation>Error: the folder structure could not be created!</translation>
    </message>
    <message>
        <source>Funktion nicht im Status Run möglich</source>
        <translation>Not possible while running</translation>
    </message>
    <message>
        <source>Headerprüfung fehlgeschlagen</source>
        <translation>Header check failed</translation>
    </message>
    <message>
        <source>Hinweis: &quot;%s&quot; in &quot;%s&quot; wird nicht erfasst (ausgeschlossen wegen Namen)</source>
        <translation>Note: &quot;%s&quot; in &quot;%s&quot; is not included (excluded because of its name)</translation>
    </message>
    <message>
        <source>Init Fehler (checkheaderrevision): </source>
        <translation>Init error (checkheaderrevision): </translation>
    </message>
    <message>
        <source>Init Fehler (laden): </source>
        <translation>Init error (loading): </translation>
    </message>
    <message>
        <source>Interner Fehler, Indexeinstellungsfehler</source>
        <translation>Internal error: wrong index setting</translation>
    </message>
    <message>
        <source>Interner Fehler: Es konnte kein Datenpfad gefunden/erzeugt werden!</source>
        <translation>Internal error: no data path could be found or created!</translation>
    </message>
    <message>
        <source>Keine Informationen zum Löschen vorhanden!</source>
        <translation>There is no information to delete!</translation>
    </message>
    <message>
        <source>Lese Verzeichnisse</source>
        <translation>Reading folders</translation>
    </message>
    <message>
        <source>Lese Verzeichnisse (abgeschlossen)</source>
        <translation>Reading folders (finished)</translation>
    </message>
    <message>
        <source>Lesefehler in Datei %s:</source>
        <translation>Read error in file %s:</translation>
    </message>
    <message>
        <source>Lokal</source>
        <translation>Local</translation>
    </message>
    <message>
        <source>Lokaler Cache vorbereitet</source>
        <translation>Local cache prepared</translation>
    </message>
    <message>
        <source>%s von %s Titeln lokal, der Rest wird beim Service gesucht</source>
        <translation>%s of %s titles local, the rest is looked up at the service</translation>
    </message>
    <message>
        <source>%s Titel lokal, der Rest wird beim Service gesucht</source>
        <translation>%s titles local, the rest is looked up at the service</translation>
    </message>
    <message>
        <source>Minuten</source>
        <translation>minutes</translation>
    </message>
    <message>
        <source>Nachladen aus Datei nicht möglich!</source>
        <translation>Cannot reload from the file!</translation>
    </message>
    <message>
        <source>Nachladen von Datensatz %d aus Datei nicht möglich!</source>
        <translation>Cannot reload record %d from the file!</translation>
    </message>
    <message>
        <source>Nicht möglich in Modus %d</source>
        <translation>Not possible in mode %d</translation>
    </message>
    <message>
        <source>Pfad %s existiert nicht!</source>
        <translation>The path %s does not exist!</translation>
    </message>
    <message>
        <source>Quelle:</source>
        <translation>Source:</translation>
    </message>
    <message>
        <source>Remote</source>
        <translation>Remote</translation>
    </message>
    <message>
        <source>Schreibfehler in Datei %s:</source>
        <translation>Write error in file %s:</translation>
    </message>
    <message>
        <source>Sind Sie wirklich sicher? Alle Informationen müssen dann erneut eingelesen werden!</source>
        <translation>Are you really sure? All information will then have to be read again!</translation>
    </message>
    <message>
        <source>Sollte dieses Problem permanent auftreten, wenden Sie sich bitte an den technischen Support!</source>
        <translation>If this problem keeps occurring, please contact technical support!</translation>
    </message>
    <message>
        <source>Stunden</source>
        <translation>hours</translation>
    </message>
    <message>
        <source>TDbDynGrid: Fehler beim Schließen von %s</source>
        <translation>TDbDynGrid: error closing %s</translation>
    </message>
    <message>
        <source>Ungültige Dateirev: </source>
        <translation>Invalid file revision: </translation>
    </message>
    <message>
        <source>Verzeichnisscanner wird gestartet...</source>
        <translation>Starting the folder scanner...</translation>
    </message>
    <message>
        <source>Verzeichnisse und Dateien wurden erfasst.</source>
        <translation>Folders and files have been collected.</translation>
    </message>
    <message>
        <source>Wert unterschreitet 0!</source>
        <translation>Value below 0!</translation>
    </message>
    <message>
        <source>Wollen Sie die Verarbeitung abbrechen?</source>
        <translation>Do you want to cancel the processing?</translation>
    </message>
    <message>
        <source>Zeile wurde gelöscht</source>
        <translation>The row has been deleted</translation>
    </message>
    <message>
        <source>Zu viele Parameter angegeben!</source>
        <translation>Too many parameters given!</translation>
    </message>
    <message>
        <source>abbrechen</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>db_createfile: %s existiert bereits, überschreiben?!</source>
        <translation>db_createfile: %s already exists. Overwrite it?</translation>
    </message>
    <message>
        <source>dbdaten in %d ungültig! (datei)</source>
        <translation>Database data in %d invalid! (file)</translation>
    </message>
    <message>
        <source>entferne leeres Verzeichnis</source>
        <translation>removing empty folder</translation>
    </message>
    <message>
        <source>int Fehler: checkfileidentifier: identifier muss übergeben werden!</source>
        <translation>Internal error: checkfileidentifier: an identifier must be given!</translation>
    </message>
    <message>
        <source>interne dbrowsinf nicht setzbar!</source>
        <translation>Internal dbrowsinf cannot be set!</translation>
    </message>
    <message>
        <source>interne dbrowsinf ungültig!</source>
        <translation>Internal dbrowsinf invalid!</translation>
    </message>
    <message>
        <source>schließen</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>wird berechnet...</source>
        <translation>calculating...</translation>
    </message>
    <message>
        <source>Übergebene Spaltenanzahl stimmt nicht!</source>
        <translation>The number of columns given does not match!</translation>
    </message>
    <message>
        <source>Übergebenes Startverzeichnis muss existieren!</source>
        <translation>The start folder given must exist!</translation>
    </message>
    <message>
        <source>Abfrage der Cache-Informationen</source>
        <translation>Requesting the cache information</translation>
    </message>
    <message>
        <source>Bereits gespeicherte Informationen müssen leider verworfen und alle Dateien neu eingelesen werden. Dies ist leider nötig, da etwas geändert/verbessert wurde.</source>
        <translation>Unfortunately, the information already stored has to be discarded and all files read again. This is necessary because something has been changed or improved.</translation>
    </message>
    <message>
        <source>Bitte Anwendung neu starten!</source>
        <translation>Please restart the application!</translation>
    </message>
    <message>
        <source>Bitte haben Sie einen Moment Geduld, bis alle noch laufenden Vorgänge abgeschlossen oder abgebrochen sind.</source>
        <translation>Please wait a moment until all running operations have finished or been cancelled.</translation>
    </message>
    <message>
        <source>Das Programm hat beim nächsten Start wieder seine ursprüngliche Programmkonfiguration.</source>
        <translation>The next time it starts, the program will have its original configuration again.</translation>
    </message>
    <message>
        <source>Download der Cache-Dateien</source>
        <translation>Downloading the cache files</translation>
    </message>
    <message>
        <source>Es ist ein Problem beim Laden der Cache-Informationen aufgetreten, ggf. müssen Sie Ihren Client aktualisieren</source>
        <translation>There was a problem loading the cache information; you may need to update your client</translation>
    </message>
    <message>
        <source>Es werden nur Dateien ab Revision C unterstützt, ältere Daten müssen für die Verwendung konvertiert werden!</source>
        <translation>Only files from revision C on are supported; older data must be converted before use!</translation>
    </message>
    <message>
        <source>Fehler beim Anlegen des Backupverzeichnisses</source>
        <translation>Error creating the backup folder</translation>
    </message>
    <message>
        <source>Fehler beim Einlesen (Status %d) von &quot;%s&quot; bei &quot;%s&quot;</source>
        <translation>Error reading (status %d) in &quot;%s&quot; at &quot;%s&quot;</translation>
    </message>
    <message>
        <source>Fehler beim Löschen der Konfigurationsdatei. Bitte Anwendung schließen und Datei manuell löschen.</source>
        <translation>Error deleting the configuration file. Please close the application and delete the file by hand.</translation>
    </message>
    <message>
        <source>Fehler beim WebRequest(Add): %d : %s (%d ms)</source>
        <translation>Error in web request (Add): %d : %s (%d ms)</translation>
    </message>
    <message>
        <source>Fehler beim WebRequest(Update): %d : %s (%d ms)</source>
        <translation>Error in web request (Update): %d : %s (%d ms)</translation>
    </message>
    <message>
        <source>Fehler beim Öffnen der AFP-Cache-Datei %s : %d</source>
        <translation>Error opening the fingerprint cache file %s : %d</translation>
    </message>
    <message>
        <source>Hinweis: &quot;%s&quot; wird nicht erfasst.</source>
        <translation>Note: &quot;%s&quot; is not included.</translation>
    </message>
    <message>
        <source>Keine Rows vorhanden, da Colcount 0!</source>
        <translation>There are no rows because colcount is 0!</translation>
    </message>
    <message>
        <source>Konfiguration wurde entfernt, Startkonfiguration wird wiederhergestellt!</source>
        <translation>The configuration has been removed; the initial configuration will be restored!</translation>
    </message>
    <message>
        <source>Nach Abschluss der Konvertierung können Sie wie gewohnt weiterarbeiten.</source>
        <translation>Once the conversion has finished, you can carry on working as usual.</translation>
    </message>
    <message>
        <source>Sie haben mehrere Dateien mit unterschiedlichem CC geladen, laden Sie die Dateien einzeln!</source>
        <translation>You have loaded several files with different CC; please load the files one at a time!</translation>
    </message>
    <message>
        <source>Ungültiger Eintrag in der Liste der Cache-Dateien</source>
        <translation>Invalid entry in the list of cache files</translation>
    </message>
    <message>
        <source>Warnung beim Laden von %s: Datenanzahl stimmt nicht! (ist/soll) %d %d</source>
        <translation>Warning while loading %s: the record count does not match! (actual/expected) %d %d</translation>
    </message>
    <message>
        <source>mergefields mit zwei leeren Feldern nicht möglich!</source>
        <translation>mergefields is not possible with two empty fields!</translation>
    </message>
    <message>
        <source>Fehler beim Anlegen der Datamemory-Datei, erstellte AFPs können nicht für Folgevorgänge gespeichert werden!</source>
        <translation>Error creating the data memory file; the fingerprints made cannot be kept for later runs!</translation>
    </message>
    <message>
        <source>Fehler beim Konvertieren des AFP-Caches: %s %s</source>
        <translation>Error converting the fingerprint cache: %s %s</translation>
    </message>
    <message>
        <source>Fehler beim Konvertieren des AFP-Datensatzes: %s %s</source>
        <translation>Error converting the fingerprint record: %s %s</translation>
    </message>
    <message>
        <source>Interner DB-Fehler: insrow-Daten beinhalten ein nicht gepuffertes Feld!</source>
        <translation>Internal database error: insrow data contains a field that is not buffered!</translation>
    </message>
    <message>
        <source>datamemory-Datenbank konnte nicht angelegt werden!</source>
        <translation>The data memory database could not be created!</translation>
    </message>
    <message>
        <source>datamemory-Datenbank konnte nicht initialisiert werden!</source>
        <translation>The data memory database could not be initialised!</translation>
    </message>
    <message>
        <source>%s Erweitertes Attribut %s blieb beim Speichern nicht erhalten (%s)</source>
        <translation>%s The extended attribute %s could not be kept when saving (%s)</translation>
    </message>
    <message>
        <source>%s wird gerade von einem anderen Programm geändert; nichts wurde gespeichert, die Datei blieb unverändert.</source>
        <translation>%s is being changed by another program; nothing was saved, the file is unchanged.</translation>
    </message>
    <message>
        <source>%s: Wert der Community abgelehnt (Steuerzeichen, ungültiges UTF-8 oder außerhalb des Bereichs), der eigene Wert der Datei bleibt</source>
        <translation>%s: community value refused (control characters, invalid UTF-8 or out of range), the file&apos;s own value stays</translation>
    </message>
    <message>
        <source>Datei nicht gefunden</source>
        <translation>file not found</translation>
    </message>
    <message>
        <source>Der Service hat nicht rechtzeitig geantwortet (Zeitüberschreitung), bitte versuchen Sie es später noch einmal.</source>
        <translation>The service did not answer in time (time-out); please try again later.</translation>
    </message>
    <message>
        <source>Der Service ist nicht erreichbar, bitte versuchen Sie es später noch einmal.</source>
        <translation>The service cannot be reached; please try again later.</translation>
    </message>
    <message>
        <source>Die Liste der Cache-Dateien ist zu lang (%s Einträge)</source>
        <translation>The list of cache files is too long (%s entries)</translation>
    </message>
    <message>
        <source>Die Liste der Cache-Dateien nennt für %s keine gültige Größe: &quot;%s&quot;</source>
        <translation>The list of cache files gives no valid size for %s: &quot;%s&quot;</translation>
    </message>
    <message>
        <source>Format nicht unterstützt, eine MIDI-Datei enthält keine Aufnahme für einen Fingerabdruck</source>
        <translation>format not supported, a MIDI file holds no recording to fingerprint</translation>
    </message>
    <message>
        <source>Metadaten nicht geschrieben: %s</source>
        <translation>Metadata not written: %s</translation>
    </message>
    <message>
        <source>die Tags dieses Formats lassen sich nicht schreiben</source>
        <translation>the tags of this format cannot be written</translation>
    </message>
    <message>
        <source>kein Decoder für Bilder eingerichtet</source>
        <translation>no decoder for pictures set up</translation>
    </message>
    <message>
        <source>kein Decoder für dieses Format, ein externer Decoder lässt sich unter Konfiguration -&gt; Einstellungen einrichten</source>
        <translation>no decoder for this format, an external decoder can be set up under Configuration -&gt; Settings</translation>
    </message>
    <message>
        <source>kein Fingerabdruck erstellt</source>
        <translation>no fingerprint made</translation>
    </message>
    <message>
        <source>kein Fingerabdruck, Fehler des Decoders: %s</source>
        <translation>no fingerprint, decoder error: %s</translation>
    </message>
    <message>
        <source>nicht identifiziert</source>
        <translation>not identified</translation>
    </message>
    <message>
        <source>unbrauchbarer Fingerabdruck, er lässt sich nicht vergleichen</source>
        <translation>unusable fingerprint, it cannot be compared</translation>
    </message>
    <message>
        <source>zu kurz für einen Fingerabdruck, weniger als %d Sekunden hörbarer Ton (oder die Datei ist beschädigt)</source>
        <translation>too short for a fingerprint, less than %d seconds of audible sound (or the file is damaged)</translation>
    </message>
    <message>
        <source>%s: die Änderung kann nicht im Änderungsverlauf vermerkt werden (%s); nichts wurde gespeichert, die Datei blieb unverändert.</source>
        <translation>%s: the change cannot be recorded in the change history (%s); nothing was saved, the file was left unchanged.</translation>
    </message>
    <message>
        <source>Der Eintrag im Änderungsverlauf ist beschädigt.</source>
        <translation>The entry in the change history is damaged.</translation>
    </message>
    <message>
        <source>Der Änderungsverlauf %s kann nicht geöffnet werden (%s).</source>
        <translation>The change history %s cannot be opened (%s).</translation>
    </message>
    <message>
        <source>Die Datei konnte nicht gelesen werden.</source>
        <translation>The file could not be read.</translation>
    </message>
    <message>
        <source>Im Änderungsverlauf gibt es keine Aktion %s, die rückgängig gemacht werden kann.</source>
        <translation>The change history holds no action %s that can be undone.</translation>
    </message>
    <message>
        <source>seit dem Speichern von einem anderen Programm geändert</source>
        <translation>changed by another program since it was saved</translation>
    </message>
    <message>
        <source>bereits rückgängig gemacht</source>
        <translation>undone already</translation>
    </message>
    <message>
        <source>danach von Aktion %s dieses Programms geändert; diese zuerst rückgängig machen</source>
        <translation>changed afterwards by action %s of this program; undo that one first</translation>
    </message>
    <message>
        <source>%s: der Ordner der Datei ist nicht lesbar (%s).</source>
        <translation>%s: the file&apos;s folder cannot be read (%s).</translation>
    </message>
    <message>
        <source>%s: dort liegt schon eine Datei; nichts wurde verschoben.</source>
        <translation>%s: a file is there already; nothing was moved.</translation>
    </message>
    <message>
        <source>%s: im Papierkorb %s ist kein Name mehr frei.</source>
        <translation>%s: no free name is left in the trash %s.</translation>
    </message>
    <message>
        <source>%s: nur gewöhnliche Dateien werden verschoben.</source>
        <translation>%s: only regular files are moved.</translation>
    </message>
    <message>
        <source>Der Papierkorb %s kann nicht angelegt werden.</source>
        <translation>The trash %s cannot be created.</translation>
    </message>
    <message>
        <source>an seinem alten Ort liegt wieder eine Datei</source>
        <translation>a file is at its old place again</translation>
    </message>
    <message>
        <source>an seinem neuen Ort %s nicht mehr vorhanden</source>
        <translation>no longer at its new place %s</translation>
    </message>
    <message>
        <source>seit dem Verschieben nach %s geändert</source>
        <translation>changed since it was moved to %s</translation>
    </message>
    <message>
        <source>%s %d kbit/s</source>
        <translation>%s %d kbit/s</translation>
    </message>
    <message>
        <source>%s %d kbit/s (VBR)</source>
        <translation>%s %d kbit/s (VBR)</translation>
    </message>
    <message>
        <source>%s ca. %d kbit/s</source>
        <translation>%s about %d kbit/s</translation>
    </message>
    <message>
        <source>%s, %d bit</source>
        <translation>%s, %d bit</translation>
    </message>
    <message>
        <source>Tags: %d von 6</source>
        <translation>Tags: %d of 6</translation>
    </message>
    <message>
        <source>Tags: %d von 6, Cover</source>
        <translation>Tags: %d of 6, Cover</translation>
    </message>
    <message>
        <source>unbekanntes Format</source>
        <translation>unknown format</translation>
    </message>
    <message>
        <source>; %d nicht im lokalen Cache und beim Service nicht nachgeschlagen</source>
        <translation>; %d not in the local cache and not looked up at the service</translation>
    </message>
    <message>
        <source>Fehler beim WebRequest(Lookup): %d : %s (%d ms)</source>
        <translation>Error in web request (Lookup): %d : %s (%d ms)</translation>
    </message>
    <message>
        <source>abgebrochen</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>Der Service bittet, %d s zu warten (faire Nutzung); danach geht die Suche beim Service weiter</source>
        <translation>The service asks to wait %d s (fair use); the lookup at the service goes on afterwards</translation>
    </message>
    <message>
        <source>%s (der Service lässt noch %d s warten)</source>
        <translation>%s (the service has us wait %d s more)</translation>
    </message>
    <message>
        <source>eigener Fingerabdruck</source>
        <translation>own fingerprint</translation>
    </message>
    <message>
        <source>eigener Fingerabdruck, Tempo %s%d,%d %</source>
        <translation>own fingerprint, tempo %s%d.%d %</translation>
    </message>
    <message>
        <source>zweiter Fingerabdruck, beim Service gefunden</source>
        <translation>second fingerprint, found by the service</translation>
    </message>
    <message>
        <source>nicht im lokalen Cache, beim Service nicht nachgeschlagen</source>
        <translation>not in the local cache, not looked up at the service</translation>
    </message>
    <message>
        <source>Bewertung</source>
        <translation>Ranking</translation>
    </message>
    <message>
        <source>Bewertung: %d</source>
        <translation>Rating: %d</translation>
    </message>
    <message>
        <source>Dateien: %d, Gruppen: %d mit %d Dateien, decodiert: %d, ohne Fingerabdruck: %d</source>
        <translation>Files: %d, groups: %d with %d files, decoded: %d, without fingerprint: %d</translation>
    </message>
    <message>
        <source>Fingerabdrücke</source>
        <translation>Fingerprints</translation>
    </message>
    <message>
        <source>Titelerkennung: %d%</source>
        <translation>Title recognition: %d%</translation>
    </message>
    <message>
        <source>Verarbeitet: %s  Restzeit: (ca.) %s</source>
        <translation>Processed: %s  Time left: (approx.) %s</translation>
    </message>
    <message>
        <source>Vergleich</source>
        <translation>Comparing</translation>
    </message>
    <message>
        <source>geschrieben</source>
        <translation>written</translation>
    </message>
    <message>
        <source>nicht geschrieben</source>
        <translation>not written</translation>
    </message>
    <message>
        <source>nicht geschrieben: Format nicht unterstützt</source>
        <translation>not written: format not supported</translation>
    </message>
    <message>
        <source>%s wird gerade von einem anderen Programm geändert; nichts wurde verschoben.</source>
        <translation>%s is being changed by another program; nothing was moved.</translation>
    </message>
    <message>
        <source>%s gehört nicht Ihnen (oder ist keine gewöhnliche Datei); dem Änderungsverlauf wird so nicht vertraut. Entfernen Sie die Datei (ein neuer Änderungsverlauf wird angelegt) oder geben Sie sie Ihrem Benutzer mit den Rechten 600.</source>
        <translation>%s does not belong to you (or is no regular file), so the change history is not trusted. Remove the file (a new change history is begun) or give it to your user with mode 600.</translation>
    </message>
    <message>
        <source>%s ist eine symbolische Verknüpfung; dem Änderungsverlauf wird so nicht vertraut. Ersetzen Sie sie durch die Datei selbst oder entfernen Sie sie.</source>
        <translation>%s is a symbolic link, so the change history is not trusted. Replace it by the file itself or remove it.</translation>
    </message>
    <message>
        <source>%s kann auch von anderen Benutzern geändert werden; dem Änderungsverlauf wird so nicht vertraut. Prüfen Sie die Datei und geben Sie nur sich selbst Rechte (chmod 600 %s), oder entfernen Sie sie.</source>
        <translation>%s can be changed by other users too, so the change history is not trusted. Check the file and give rights to yourself only (chmod 600 %s), or remove it.</translation>
    </message>
    <message>
        <source>%s wurde während des Verschiebens ersetzt; nichts wurde verschoben.</source>
        <translation>%s was replaced during the move; nothing was moved.</translation>
    </message>
    <message>
        <source>Der Änderungsverlauf %s ist von einem anderen Programm geöffnet; es zuerst beenden.</source>
        <translation>The change history %s is open in another program; quit that first.</translation>
    </message>
    <message>
        <source>Der Änderungsverlauf %s kann nicht in den Ordner Backup verschoben werden (%s).</source>
        <translation>The change history %s cannot be moved into the Backup folder (%s).</translation>
    </message>
    <message>
        <source>Der Änderungsverlauf %s wurde beim Öffnen ersetzt; bitte erneut versuchen.</source>
        <translation>The change history %s was replaced while it was opened; please try again.</translation>
    </message>
    <message>
        <source>der Ordner %s gehört nicht Ihnen, und der Eintrag nennt nicht, welcher Ordner es war</source>
        <translation>the folder %s does not belong to you, and the record does not say which folder it was</translation>
    </message>
    <message>
        <source>der Ordner %s ist kein Weg, wie ihn der Änderungsverlauf schreibt</source>
        <translation>the folder %s is no path as the change history writes them</translation>
    </message>
    <message>
        <source>der Ordner %s ist nicht mehr der Ordner, den die Datei verlassen hat (ersetzt oder verschoben)</source>
        <translation>the folder %s is no longer the folder the file left (replaced or moved)</translation>
    </message>
    <message>
        <source>der Ordner %s ist nicht mehr vorhanden</source>
        <translation>the folder %s is no longer there</translation>
    </message>
    <message>
        <source>der Weg zu der Datei führt jetzt über eine symbolische Verknüpfung; ihr wird nicht gefolgt</source>
        <translation>the path to the file now leads through a symbolic link, which is not followed</translation>
    </message>
    <message>
        <source>der Weg zum Ordner %s führt über eine symbolische Verknüpfung; ihr wird nicht gefolgt</source>
        <translation>the path to the folder %s leads through a symbolic link, which is not followed</translation>
    </message>
    <message>
        <source>Den beschädigten Änderungsverlauf jetzt in den Ordner Backup legen und einen neuen beginnen?</source>
        <translation>Move the damaged change history into the Backup folder now and begin a new one?</translation>
    </message>
    <message>
        <source>Der Änderungsverlauf kann nicht geöffnet werden (%s). Was Sie jetzt speichern, kann nicht rückgängig gemacht werden.</source>
        <translation>The change history cannot be opened (%s). What you save now cannot be undone.</translation>
    </message>
    <message>
        <source>%s: Die MP4-Datei ist beschädigt (%s); sie bleibt, wie sie ist.</source>
        <translation>%s: The MP4 file is damaged (%s); it stays as it is.</translation>
    </message>
    <message>
        <source>Atom „%s“ bei Byte %s ist kürzer als sein Kopf</source>
        <translation>atom “%s” at byte %s is shorter than its header</translation>
    </message>
    <message>
        <source>Atom „%s“ bei Byte %s ist zu tief verschachtelt</source>
        <translation>atom “%s” at byte %s is nested too deeply</translation>
    </message>
    <message>
        <source>Atom „%s“ bei Byte %s reicht über das Atom hinaus, in dem es steht</source>
        <translation>atom “%s” at byte %s extends beyond the atom it is in</translation>
    </message>
    <message>
        <source>Atom „%s“ bei Byte %s reicht über das Dateiende hinaus</source>
        <translation>atom “%s” at byte %s extends beyond the end of the file</translation>
    </message>
    <message>
        <source>Tabelle „%s“ bei Byte %s nennt %s Einträge, ihr Atom fasst %s</source>
        <translation>table “%s” at byte %s claims %s entries, its atom holds %s</translation>
    </message>
    <message>
        <source>abgebrochen, das Programm wird beendet</source>
        <translation>stopped, the program is ending</translation>
    </message>
    <message>
        <source>Der beschädigte Änderungsverlauf bleibt, wie er ist. Was Sie jetzt speichern, kann nicht rückgängig gemacht werden.</source>
        <translation>The damaged change history stays as it is. What you save now cannot be undone.</translation>
    </message>
    <message>
        <source>Der Änderungsverlauf %s ist beschädigt (%s); mit ihm kann nichts gespeichert werden. &quot;verocantine-cli history --reset&quot; oder das Programm auf seine Frage beim Start legt ihn in den Ordner Backup und beginnt einen neuen (was er enthielt, kann dann nicht mehr rückgängig gemacht werden).</source>
        <translation>The change history %s is damaged (%s); nothing can be saved with it. &quot;verocantine-cli history --reset&quot;, or the program when it asks at start, moves it into the Backup folder and begins a new one (what it held can then no longer be undone).</translation>
    </message>
    <message>
        <source>%d Dateien</source>
        <translation>%d files</translation>
    </message>
    <message>
        <source>%d von %d Dateien verarbeitet, %d nicht verarbeitet</source>
        <translation>%d of %d files processed, %d not processed</translation>
    </message>
    <message>
        <source>: %d mit neuen Daten, %d unverändert, %d neu beigetragen, %d nicht gefunden, %d nicht unterstützt, %d ohne Fingerabdruck, %d mit unbrauchbarem Fingerabdruck, %d mit Fehler</source>
        <translation>: %d with new data, %d unchanged, %d contributed, %d not found, %d not supported, %d without fingerprint, %d with unusable fingerprint, %d with errors</translation>
    </message>
    <message>
        <source>Fehler</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>Nach dem Übernehmen: %s</source>
        <translation>After accepting: %s</translation>
    </message>
    <message>
        <source>abgelehnt</source>
        <translation>refused</translation>
    </message>
    <message>
        <source>abweichend</source>
        <translation>differing</translation>
    </message>
    <message>
        <source>neu beigetragen</source>
        <translation>contributed</translation>
    </message>
    <message>
        <source>nicht verarbeitet</source>
        <translation>not processed</translation>
    </message>
    <message>
        <source>Wollen Sie das Programm wirklich beenden? Nicht abgearbeitete Einträge gehen dabei verloren.</source>
        <translation>Do you really want to quit the program? Entries not yet processed will be lost.</translation>
    </message>
    <message>
        <source>Wollen Sie den Abgleich wirklich schließen? Nicht abgearbeitete Einträge gehen dabei verloren.</source>
        <translation>Do you really want to close the matching page? Entries not yet processed will be lost.</translation>
    </message>
    <message>
        <source>unverändert</source>
        <translation>unchanged</translation>
    </message>
    <message>
        <source>%d Dateien: %d verschoben (%d mit Nummer), %d bereits am Platz, %d mit Fehler</source>
        <translation>%d files: %d moved (%d numbered), %d already in place, %d with errors</translation>
    </message>
    <message>
        <source>%d Dateien: %d würden verschoben (%d mit Nummer), %d bereits am Platz, %d mit Fehler</source>
        <translation>%d files: %d would be moved (%d numbered), %d already in place, %d with errors</translation>
    </message>
    <message>
        <source>Das Feld an Position %d ist nicht mit „%“ geschlossen.</source>
        <translation>The field at position %d is not closed with “%”.</translation>
    </message>
    <message>
        <source>Das Feld „%s“ an Position %d ist keine Zahl: nur track, year und bpm haben eine Breite.</source>
        <translation>The field “%s” at position %d is no number: only track, year and bpm have a width.</translation>
    </message>
    <message>
        <source>Das Muster beginnt mit „/“: es muss einen Pfad unterhalb des Zielordners ergeben.</source>
        <translation>The pattern begins with “/”: it must give a path below the target folder.</translation>
    </message>
    <message>
        <source>Das Muster ist leer.</source>
        <translation>The pattern is empty.</translation>
    </message>
    <message>
        <source>Dateien einlesen</source>
        <translation>Reading files</translation>
    </message>
    <message>
        <source>Die Breite des Felds an Position %d ist keine Zahl von 1 bis 9.</source>
        <translation>The width of the field at position %d is no number from 1 to 9.</translation>
    </message>
    <message>
        <source>Die Klammer „[“ an Position %d ist nicht geschlossen.</source>
        <translation>The bracket “[” at position %d is not closed.</translation>
    </message>
    <message>
        <source>Klammer „[“ an Position %d liegt in einer anderen; Klammern lassen sich nicht schachteln.</source>
        <translation>The bracket “[” at position %d lies inside another; brackets cannot be nested.</translation>
    </message>
    <message>
        <source>Name vergeben, Nummer angehängt</source>
        <translation>name taken, number added</translation>
    </message>
    <message>
        <source>Unbekanntes Feld „%s“ an Position %d; bekannt sind artist, albumartist, album, title, track, year, genre, bpm, ext und filename.</source>
        <translation>Unknown field “%s” at position %d; known are artist, albumartist, album, title, track, year, genre, bpm, ext and filename.</translation>
    </message>
    <message>
        <source>Verschieben</source>
        <translation>Moving</translation>
    </message>
    <message>
        <source>bereits am Platz</source>
        <translation>already in place</translation>
    </message>
    <message>
        <source>das Muster ergibt für diese Datei keinen Namen (die Felder des Namens sind leer)</source>
        <translation>the pattern gives this file no name (the fields of the name are empty)</translation>
    </message>
    <message>
        <source>nicht verschoben (abgebrochen)</source>
        <translation>not moved (stopped)</translation>
    </message>
    <message>
        <source>„%s“ im Muster an Position %d verlässt den Zielordner oder bedeutet nichts.</source>
        <translation>“%s” in the pattern at position %d leaves the target folder or means nothing.</translation>
    </message>
    <message>
        <source>„]“ an Position %d schließt keine Klammer.</source>
        <translation>“]” at position %d closes no bracket.</translation>
    </message>
    <message>
        <source>der Pfad passt nicht zum Muster</source>
        <translation>the path does not fit the pattern</translation>
    </message>
    <message>
        <source>an der Stelle des entfernten Ordners %s gibt es wieder einen Ordner, der nicht Ihnen gehört</source>
        <translation>where the removed folder %s was, there is a folder again that is not yours</translation>
    </message>
    <message>
        <source>die Datei ließ sich nicht umbenennen</source>
        <translation>the file could not be renamed</translation>
    </message>
    <message>
        <source>nicht umbenannt: %s</source>
        <translation>not renamed: %s</translation>
    </message>
    <message>
        <source>nicht umbenannt: das Muster ergibt für diese Datei keinen Namen (die Felder des Namens sind leer)</source>
        <translation>not renamed: the pattern gives this file no name (the fields of the name are empty)</translation>
    </message>
    <message>
        <source>eigener Fingerabdruck, Tempo %s%d,%d %, beim Service gefunden</source>
        <translation>own fingerprint, tempo %s%d.%d %, found by the service</translation>
    </message>
    <message>
        <source>eigener Fingerabdruck, beim Service gefunden</source>
        <translation>own fingerprint, found by the service</translation>
    </message>
    <message>
        <source>Album</source>
        <translation>Album</translation>
    </message>
    <message>
        <source>BPM</source>
        <translation>BPM</translation>
    </message>
    <message>
        <source>Copyright</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>Encoder</source>
        <translation>Encoder</translation>
    </message>
    <message>
        <source>Genre</source>
        <translation>Genre</translation>
    </message>
    <message>
        <source>Gruppen</source>
        <translation>Groups</translation>
    </message>
    <message>
        <source>Jahr</source>
        <translation>Year</translation>
    </message>
    <message>
        <source>Kommentar</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Komponist</source>
        <translation>Composer</translation>
    </message>
    <message>
        <source>Künstler</source>
        <translation>Artist</translation>
    </message>
    <message>
        <source>Originalkünstler</source>
        <translation>Original artist</translation>
    </message>
    <message>
        <source>Synchronposition</source>
        <translation>Sync position</translation>
    </message>
    <message>
        <source>Titel</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>TrackNr</source>
        <translation>Track no.</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Tag nicht geschrieben: %s</source>
        <translation>Tag not written: %s</translation>
    </message>
</context>
<context>
    <name>verzeichniswahl_simple</name>
    <message>
        <source>Bitte Verzeichnis wählen</source>
        <translation>Please choose a folder</translation>
    </message>
</context>
</TS>
