// Client entry: the Localizer first, then the start frame and the application root inside it.
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { StartFrame } from "./app/StartFrame";
import { createLocalizer } from "./core/i18n/appLocalizer";
import { LocalizerProvider } from "./core/i18n/react";
import { storagePreferences } from "./core/prefs";
import "./styles/tokens.css";
import "./styles/app.css";

const prefs = storagePreferences();
const localizer = createLocalizer(prefs);
document.documentElement.lang = localizer.currentLanguage();
localizer.subscribe(() => (document.documentElement.lang = localizer.currentLanguage()));

// The start frame first; the application's start-up work runs after the page has painted it.
const root = createRoot(document.getElementById("root")!);
const startApp = () =>
  root.render(
    <LocalizerProvider localizer={localizer}>
      <AppRoot prefs={prefs} />
    </LocalizerProvider>,
  );
root.render(
  <LocalizerProvider localizer={localizer}>
    <StartFrame onShown={startApp} />
  </LocalizerProvider>,
);
