export function OnboardingFlow() { return <div className="p-4">OnboardingFlow</div>; }
