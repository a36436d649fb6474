// The four-step tour of how the overlay is used.
import { useState } from "react";
import { useI18n } from "../core/i18n/react";

const STEPS = [
  ["onboard.s1.title", "onboard.s1.body"],
  ["onboard.s2.title", "onboard.s2.body"],
  ["onboard.s3.title", "onboard.s3.body"],
  ["onboard.s4.title", "onboard.s4.body"],
] as const;

export function OnboardingScreen({ onComplete }: { onComplete: () => void }) {
  const { t } = useI18n();
  const [step, setStep] = useState(0);
  const last = step === STEPS.length - 1;
  const [title, body] = STEPS[step];
  return (
    <section className="screen onboarding" aria-labelledby="onboard-title" data-step={step + 1}>
      <div className="onboard-content">
        <h1 id="onboard-title" className="title">
          {t(title)}
        </h1>
        <p className="onboard-body">{t(body)}</p>
      </div>
      <div className="dots" aria-hidden="true">
        {STEPS.map((_, i) => (
          <span key={i} className={i === step ? "dot dot-current" : "dot"} />
        ))}
      </div>
      <div className="onboard-actions">
        {!last && (
          <button type="button" className="btn-ghost" onClick={onComplete}>
            {t("onboard.skip")}
          </button>
        )}
        <button
          type="button"
          className="btn-primary"
          autoFocus
          onClick={() => (last ? onComplete() : setStep(step + 1))}
        >
          {t(last ? "onboard.start" : "onboard.next")}
        </button>
      </div>
    </section>
  );
}
